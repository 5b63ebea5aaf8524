#version 120
attribute vec4 vertex;
attribute vec2 tex_coord;
uniform mat4 projection;
varying vec2 tex;
void main(void) {
   tex = tex_coord;
   gl_Position = projection * vertex;
}
