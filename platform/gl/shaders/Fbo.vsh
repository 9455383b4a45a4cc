#version 120
// The video layer's quad: the position through the model-view-projection matrix, the texture
// coordinate passed on.
attribute vec4 inPosition;
attribute vec2 inTexcoord;
uniform mat4 modelViewProjectionMatrix;
varying vec2 texcoord;

void main() {
  gl_Position = modelViewProjectionMatrix * inPosition;
  texcoord = inTexcoord;
}
