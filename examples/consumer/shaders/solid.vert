#version 120
attribute vec4 vertex;
uniform mat4 projection;
void main(void) {
   gl_Position = projection * vertex;
}
