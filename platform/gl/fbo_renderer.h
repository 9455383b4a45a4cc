// The drawing programs of the shared framebuffer (inside platform/gl): Renderer builds a
// program from two shader resources of the install (share/quarn/shaders/<name>.vsh and .fsh)
// with a quad of four vertices; FboRenderer builds the shared framebuffer (a texture with a
// framebuffer object over it, cleared to the stream renderer's dark grey) and draws its
// texture upright over a whole target framebuffer. GL calls run in the context current on
// the calling thread. Faults in the resources (a missing shader file, one that does not
// compile, a program that does not link or lacks a uniform, an incomplete framebuffer) end the
// process with exit status 1 after a line on standard error.
#pragma once

#include <string>

namespace quarn::gl {

class Renderer {
 public:
  Renderer(std::string vertexShaderFileName, std::string fragmentShaderFileName);
  virtual ~Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  virtual void initGL();
  virtual void drawGL() {}
  virtual void cleanupGL();
  bool isInitialized() const { return isInitialized_; }

  // The program name, or 0 when the linked program does not validate.
  static unsigned buildProgram(const char* vsh, const char* fsh);
  static unsigned buildShader(const char* source, unsigned type);

 protected:
  unsigned prg_ = 0;
  unsigned vao_ = 0;
  unsigned vbo_ = 0;
  int mvpSlot_ = -1;
  int texSlot_ = -1;
  bool isInitialized_ = false;

 private:
  std::string vertexShaderFileName_;
  std::string fragmentShaderFileName_;
};

class FboRenderer : public Renderer {
 public:
  FboRenderer();
  // Builds the shared framebuffer of width x height, then the program.
  void initGL(int width, int height);
  void initGL() override { initGL(1280, 720); }
  void cleanupGL() override;
  // Binds the framebuffer and draws the shared texture over all of it.
  void drawGLOntoFbo(unsigned framebuffer);
  void drawGL() override;

  unsigned fbo() const { return fbo_; }
  unsigned texture() const { return texFbo_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  unsigned buildFBO(int width, int height);

  unsigned texFbo_ = 0;
  unsigned fbo_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace quarn::gl
