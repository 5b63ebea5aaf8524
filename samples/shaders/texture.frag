#version 120
uniform vec4 color;
uniform sampler2D sampler;
varying vec2 tex;
void main(void) {
   gl_FragColor = color * texture2D(sampler, tex);
}
