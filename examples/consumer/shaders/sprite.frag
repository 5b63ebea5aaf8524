in vec2 uv;
uniform sampler2D sheet;
uniform vec4 color;
out vec4 frag_color;
void main(void) {
   frag_color = color * texture(sheet, uv);
}
