#version 120
attribute vec4 vertex;
uniform mat4 projection;
uniform vec2 wh;
varying vec2 pos;
void main(void) {
   pos = vertex.xy * wh;
   gl_Position = projection * vertex;
}
