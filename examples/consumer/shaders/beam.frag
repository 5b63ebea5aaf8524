#version 120
uniform vec4 color;
varying vec2 pos;
void main(void) {
   gl_FragColor = vec4(color.rgb, color.a * (1.0 - abs(pos.y)));
}
