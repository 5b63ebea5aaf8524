#version 120
varying vec4 col;
void main(void) {
   gl_FragColor = col;
}
