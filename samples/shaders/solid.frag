#version 120
uniform vec4 color;
void main(void) {
   gl_FragColor = color;
}
