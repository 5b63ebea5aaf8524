uniform vec4 color;
uniform float fade;
out vec4 frag_color;
void main(void) {
   float level = floor(fade * float(FADE_STEPS)) / float(FADE_STEPS);
   frag_color = vec4(color.rgb, color.a * level);
}
