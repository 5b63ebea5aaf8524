#version 120
uniform vec4 color;
uniform sampler2D sampler;
varying vec2 tex;
void main(void) {
   gl_FragColor = vec4(color.rgb, color.a * texture2D(sampler, tex).r);
}
