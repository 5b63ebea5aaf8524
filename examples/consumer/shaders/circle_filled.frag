#version 120
uniform vec4 color;
uniform float radius;
varying vec2 pos;
void main(void) {
   gl_FragColor = vec4(color.rgb, color.a * step(length(pos), radius));
}
