#version 120
uniform vec4 color;
uniform vec2 center;
uniform float radius;
varying vec2 pos;
void main(void) {
   float fade = clamp(1.0 - distance(pos, center) / radius, 0.0, 1.0);
   gl_FragColor = vec4(color.rgb, color.a * fade);
}
