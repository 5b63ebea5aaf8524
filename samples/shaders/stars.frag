#version 120
varying float b;
void main(void) {
   gl_FragColor = vec4(b, b, b, 1.0);
}
