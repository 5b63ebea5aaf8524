#version 120
attribute vec4 vertex;
attribute vec4 vertex_color;
uniform mat4 projection;
varying vec4 col;
void main(void) {
   col = vertex_color;
   gl_Position = projection * vertex;
}
