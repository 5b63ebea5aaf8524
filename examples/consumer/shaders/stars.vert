#version 120
attribute vec4 vertex;
attribute float brightness;
uniform mat4 projection;
uniform vec2 star_xy;
uniform vec2 wh;
uniform vec2 xy;
varying float b;
void main(void) {
   b = brightness;
   vec2 p = mod(vertex.xy + star_xy + xy, wh);
   gl_Position = projection * vec4(p, vertex.zw);
}
