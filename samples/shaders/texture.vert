#version 120
attribute vec4 vertex;
uniform mat4 projection;
uniform mat4 tex_mat;
varying vec2 tex;
void main(void) {
   tex = (tex_mat * vertex).st;
   gl_Position = projection * vertex;
}
