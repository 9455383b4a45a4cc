/*
 * Compiles and links a textured-quad program from shader files, and keeps an offscreen colour
 * texture that the quad copies onto another framebuffer. The base class holds the program, vertex
 * array and vertex buffer; the derived class adds the texture and its framebuffer object, and
 * marks itself initialized once both halves stand. Setup, drawing and cleanup need the same GL
 * context current on the calling thread, because vertex arrays and framebuffer objects are not
 * shared between contexts. Missing files, compile errors and link errors end the process through
 * one helper instead of returning.
 */
#include "platform/gl/fbo_renderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/bundle.h"

namespace quarn::gl {

namespace {

// x, y, z, three unread floats, s, t: a triangle strip over the whole target, with the
// texture's rows turned over so that, under the matrix below, the picture stands upright.
constexpr float kVertices[4][8] = {
    {-1, -1, 0, 0, 0, 0, 0, 1},
    {-1, 1, 0, 0, 0, 0, 0, 0},
    {1, -1, 0, 0, 0, 0, 1, 1},
    {1, 1, 0, 0, 0, 0, 1, 0},
};
// Ties the array to the byte numbers given to glVertexAttribPointer: a vertex is 8 floats of 4
// bytes, so the stride is 32, and s is float 6, at byte 24.
static_assert(sizeof(kVertices) == 128, "four vertices of 32 bytes");
// Column-major and passed untransposed: x stays, y and z change sign. The vertex (-1, -1) with t =
// 1 thus lands at y = 1, which puts the texture's top edge at the top of the target.
constexpr float kMatrix[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "gl: %s\n", line.c_str());
  std::exit(1);
}

std::string shaderPath(const std::string& name, const char* type) {
  return quarn::install::resources_dir() + "/shaders/" + name + "." + type;
}

bool readText(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

// The log is cut to 255 characters, as the limit of 256 given to GL counts the terminating NUL; an
// object without a log gives an empty string.
std::string infoLog(unsigned object, bool program) {
  char log[257] = {0};
  GLsizei n = 0;
  if (program) {
    glGetProgramInfoLog(object, 256, &n, log);
  } else {
    glGetShaderInfoLog(object, 256, &n, log);
  }
  return std::string(log, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

Renderer::Renderer(std::string vertexShaderFileName, std::string fragmentShaderFileName)
    : vertexShaderFileName_(std::move(vertexShaderFileName)), fragmentShaderFileName_(std::move(fragmentShaderFileName)) {}

unsigned Renderer::buildShader(const char* source, unsigned type) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) fail("buildShader error : " + infoLog(shader, false));
  return shader;
}

unsigned Renderer::buildProgram(const char* vsh, const char* fsh) {
  const GLuint vs = buildShader(vsh, GL_VERTEX_SHADER);
  const GLuint fs = buildShader(fsh, GL_FRAGMENT_SHADER);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Attached shaders are only marked for deletion here; GL frees them when the program goes.
  glDeleteShader(vs);
  glDeleteShader(fs);
  // Attribute locations take effect at the next link, so they must be bound before glLinkProgram;
  // 0 and 1 match the arrays enabled in initGL.
  glBindAttribLocation(program, 0, "inPosition");
  glBindAttribLocation(program, 1, "inTexcoord");
  glLinkProgram(program);
  const std::string linkLog = infoLog(program, true);
  if (!linkLog.empty()) std::fprintf(stderr, "gl: Program link log:\n%s\n", linkLog.c_str());
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) fail("buildProgram error : " + linkLog);
  // Validation judges the program against the GL state of the moment, so its answer can depend on
  // what the caller has bound.
  glValidateProgram(program);
  const std::string validateLog = infoLog(program, true);
  if (!validateLog.empty()) std::fprintf(stderr, "gl: Program validate log:\n%s\n", validateLog.c_str());
  glGetProgramiv(program, GL_VALIDATE_STATUS, &ok);
  if (!ok) {
    std::fprintf(stderr, "gl: Failed to validate program\n");
    return 0;
  }
  return program;
}

void Renderer::initGL() {
  std::string vsh, fsh;
  if (!readText(shaderPath(vertexShaderFileName_, "vsh"), &vsh))
    fail("Failed to load vertex shader " + shaderPath(vertexShaderFileName_, "vsh"));
  if (!readText(shaderPath(fragmentShaderFileName_, "fsh"), &fsh))
    fail("Failed to load fragment shader " + shaderPath(fragmentShaderFileName_, "fsh"));
  prg_ = buildProgram(vsh.c_str(), fsh.c_str());
  glUseProgram(prg_);
  mvpSlot_ = glGetUniformLocation(prg_, "modelViewProjectionMatrix");
  if (mvpSlot_ < 0) fail("No modelViewProjectionMatrix in shader");
  texSlot_ = glGetUniformLocation(prg_, "texture");
  if (texSlot_ < 0) fail("No texture in shader");
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
}

void Renderer::cleanupGL() {
  if (prg_) glDeleteProgram(prg_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  prg_ = vao_ = vbo_ = 0;
  isInitialized_ = false;
}

FboRenderer::FboRenderer() : Renderer("Fbo", "Fbo") {}

unsigned FboRenderer::buildFBO(int width, int height) {
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char line[64];
    std::snprintf(line, sizeof line, "failed to make complete framebuffer object %x", status);
    glDeleteFramebuffers(1, &framebuffer);
    fail(line);
  }
  return framebuffer;
}

void FboRenderer::initGL(int width, int height) {
  GLint previous = 0;
  // The caller's binding is put back at the end, as buildFBO leaves the new framebuffer bound.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  fbo_ = buildFBO(width, height);
  width_ = width;
  height_ = height;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  Renderer::initGL();
  GLint attached = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // buildFBO returns just the framebuffer name, so the texture's name is read back from the
  // attachment for drawGL and cleanupGL.
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &attached);
  texFbo_ = static_cast<unsigned>(attached);
  // The dark grey the stream renderer clears to.
  glViewport(0, 0, width, height);
  glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The clear must have finished before another context of the share group uses the texture.
  glFinish();
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  isInitialized_ = true;
}

// Needs the context that initGL ran in. Names are zeroed after deletion, so a second call deletes
// nothing.
void FboRenderer::cleanupGL() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (texFbo_) glDeleteTextures(1, &texFbo_);
  fbo_ = texFbo_ = 0;
  Renderer::cleanupGL();
}

// The viewport is left to the caller, and the target stays bound afterwards.
void FboRenderer::drawGLOntoFbo(unsigned framebuffer) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  drawGL();
}

void FboRenderer::drawGL() {
  // The quad covers the whole target, so nothing is cleared first.
  glUseProgram(prg_);
  glUniformMatrix4fv(mvpSlot_, 1, GL_FALSE, kMatrix);
  // The sampler takes the number of a texture unit, not a texture name: 0 goes with GL_TEXTURE0
  // below.
  glUniform1i(texSlot_, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texFbo_);
  glBindVertexArray(vao_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

}  // namespace quarn::gl
