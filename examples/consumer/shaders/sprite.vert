in vec2 vertex;
in vec2 tex_coord;
uniform mat4 projection;
out vec2 uv;
void main(void) {
   uv = tex_coord;
   gl_Position = projection * vec4(vertex, 0.0, 1.0);
}
