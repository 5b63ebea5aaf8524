#version 120
uniform vec4 c;
uniform vec4 dc;
uniform vec4 lc;
uniform vec4 oc;
uniform vec2 wh;
uniform float corner_radius;
varying vec2 pos;
void main(void) {
   vec2 q = abs(pos) - wh + corner_radius;
   float d = length(max(q, 0.0)) - corner_radius;
   vec4 edge = mix(lc, dc, step(0.0, pos.y));
   gl_FragColor = mix(mix(c, edge, step(-2.0, d)), oc, step(-1.0, d));
}
