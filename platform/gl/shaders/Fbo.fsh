#version 120
// Each fragment of the video layer takes the shared framebuffer's texture at its coordinate.
uniform sampler2D texture;
varying vec2 texcoord;

void main() {
  gl_FragColor = texture2D(texture, texcoord);
}
