#version 120
uniform vec4 color;
uniform sampler2D sampler1;
uniform sampler2D sampler2;
uniform float inter;
varying vec2 tex;
void main(void) {
   gl_FragColor = color * mix(texture2D(sampler2, tex), texture2D(sampler1, tex), inter);
}
