#version 120
uniform vec4 color;
uniform float radius;
varying vec2 pos;
void main(void) {
   float d = abs(length(pos) - radius);
   gl_FragColor = vec4(color.rgb, color.a * clamp(1.0 - d, 0.0, 1.0));
}
