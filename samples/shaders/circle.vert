#version 120
attribute vec4 vertex;
uniform mat4 projection;
varying vec2 pos;
void main(void) {
   pos = vertex.xy;
   gl_Position = projection * vertex;
}
