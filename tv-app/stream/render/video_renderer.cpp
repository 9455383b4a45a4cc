/*
 * Turns each decoded sample into one or two drawn frames. Present validates the sample, skips a
 * repeated still, then calls presentByShader once for a progressive picture and twice for an
 * interlaced one. That method builds the GL objects on first use, uploads the picture, converts it
 * into an offscreen texture and draws that into the view. mutex_ covers the presentation state and
 * stays held through a whole Present, while rendering_mutex_ guards the output size shared with
 * ModelviewScale. SetVideoOutputPosition has to enable presentation before Present accepts
 * anything, and Init, Reset and Terminate switch it off again.
 */
#include "tv-app/stream/render/video_renderer.h"

// Must come before the GL headers: glext.h declares the prototypes of the later entry points, such
// as glCreateShader, only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gl/opengl_manager.h"

namespace {

constexpr StreamResult kOk = MakeStreamSuccess(kModuleAvPlayer, 0);
constexpr StreamResult kDisabled = MakeStreamError(kModuleAvPlayer, kCodeGeneral);  // 0xC0040000
constexpr StreamResult kBadArgument = MakeStreamError(kModuleAvPlayer, kCodeInvalidArgument);
constexpr StreamResult kUnexpected = MakeStreamError(kModuleAvPlayer, kCodeUnexpected);
constexpr StreamResult kNoInterface = MakeStreamError(kModuleRoot, kCodeNoInterface);  // 0xC0010003

// Half of kFramePeriodUs, rounded down: 33367 / 2 = 16683. Present falls back on it when two
// timestamps give no usable field spacing.
constexpr int64_t kFieldDelayUs = 16683;
constexpr int64_t kFramePeriodUs = 33367;
constexpr int64_t kStillRedrawUs = 500000;  // a still picture is drawn again after this long
constexpr int kViewWidth = 1280;
constexpr int kViewHeight = 720;

// Offscreen positions are in texels, not 0 to 1. For a 1920 x 1080 picture, Y covers x 0 to 1920
// and y 0 to 1080; U covers x 0 to 960 and V x 960 to 1920, both at y 1080 to 1620. Only this
// branch flips y, which puts the first picture line at the top of the offscreen texture, so the
// display branch needs no flip. yPosition_x10 is the picture line times ten, from which the
// fragment stage takes the line's parity.
const char* const kVertexShader = R"(#version 120
attribute vec3 Position;
attribute vec2 TexCoord;
uniform mat4 Projection;
uniform mat4 Modelview;
uniform vec2 validRange;
uniform bool isOffscreen;
varying vec2 texPosY;
varying vec2 texPosU;
varying vec2 texPosV;
varying float yPosition_x10;
void main() {
  if (isOffscreen) {
    gl_Position = vec4(Position, 1.0);
    // 0 at the left and top edges, 1 at the right and bottom ones.
    float sx = (Position.x + 1.0) * 0.5;
    float sy = (1.0 - Position.y) * 0.5;
    texPosY = vec2(sx * validRange.x, sy * validRange.y);
    texPosU = vec2(sx * validRange.x * 0.5, validRange.y + sy * validRange.y * 0.5);
    texPosV = vec2(validRange.x * 0.5 + sx * validRange.x * 0.5, validRange.y + sy * validRange.y * 0.5);
    yPosition_x10 = sy * validRange.y * 10.0;
  } else {
    gl_Position = Projection * Modelview * vec4(Position, 1.0);
    texPosY = vec2((Position.x + 1.0) / 2.0, (Position.y + 1.0) / 2.0);
    texPosU = texPosY;
    texPosV = texPosY;
    yPosition_x10 = 0.0;
  }
}
)";

// The fragment stage of the three passes, one source: RENDER_PASS (defined before it) selects
// the display pass (0), the offscreen pass of a progressive picture (1) or of an interlaced one
// (2). A software rasteriser runs every branch of a shader under a mask, texture fetches
// included, so one program with the pass in uniforms would fetch the deinterlacer's six luma
// samples for every pixel of every pass; each pass gets a program of its own lines instead.
const char* const kFragmentShaderBody = R"(
uniform bool isOffscreen;
uniform bool deinterlaceEnabled;
uniform bool useTopField;
uniform float textureStride;
uniform sampler2D prevTexture;
uniform sampler2D currTexture;
uniform sampler2D deinterlacedTexture;
varying vec2 texPosY;
varying vec2 texPosU;
varying vec2 texPosV;
varying float yPosition_x10;
const float temporalThreshold = 16.0 / 256.0;
const float spatialThreshold = 8.0 * 1.41421356 / 256.0;
float lum(sampler2D t, vec2 p) { return texture2D(t, p / textureStride).r; }
void main() {
#if RENDER_PASS == 0
  gl_FragColor = texture2D(deinterlacedTexture, texPosY);
#else
  float y;
#if RENDER_PASS == 2
  bool topLine = mod(floor(yPosition_x10 / 10.0), 2.0) < 0.5;
  if (topLine == useTopField) {
    y = lum(currTexture, texPosY);
  } else {
    vec2 up = texPosY - vec2(0.0, 1.0);
    vec2 down = texPosY + vec2(0.0, 1.0);
    float c0 = lum(currTexture, up);
    float c1 = lum(currTexture, texPosY);
    float c2 = lum(currTexture, down);
    float p0 = lum(prevTexture, up);
    float p1 = lum(prevTexture, texPosY);
    float p2 = lum(prevTexture, down);
    bool motion = abs(c0 - p0) > temporalThreshold || abs(c1 - p1) > temporalThreshold ||
                  abs(c2 - p2) > temporalThreshold;
    bool edge = abs(c0 - c1) > spatialThreshold || abs(c1 - c2) > spatialThreshold;
    y = (motion && edge) ? (c0 + c2) * 0.5 : c1;
  }
#else
  y = lum(currTexture, texPosY);
#endif
  float u = lum(currTexture, texPosU) - 0.5;
  float v = lum(currTexture, texPosV) - 0.5;
  gl_FragColor = vec4(y + 1.402 * v, y - 0.344 * u - 0.714 * v, y + 1.772 * u, 1.0);
#endif
}
)";

// The fragment source of one pass.
std::string fragmentShader(int pass) {
  // GLSL wants #version ahead of everything else, so the define follows it and precedes the body
  // that tests it. The number is a value of enum Pass: reordering that enum without changing the
  // #if tests would give a pass the wrong code.
  return "#version 120\n#define RENDER_PASS " + std::to_string(pass) + "\n" + kFragmentShaderBody;
}

// Four vertices of eight floats: position x, y, z, three unused, texture s, t.
const float kVertices[32] = {-1, -1, 0, 0, 0, 0, 0, 1, -1, 1, 0, 0, 0, 0, 0, 0,
                             1,  -1, 0, 0, 0, 0, 1, 1, 1,  1, 0, 0, 0, 0, 1, 0};

// Writes to the program in use, so glUseProgram(program) has to come first.
void setDiagonal(GLuint program, const char* name, float a, float b, float c, float d) {
  const float m[16] = {a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d};
  glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, m);
}

// Nearest filtering keeps each fetch to one texel. Linear filtering could blend neighbouring
// lines, which belong to different fields, or mix samples where the Y, U and V areas meet. The
// texture ends up bound on whichever unit is active, and its contents are undefined until the
// first upload.
void makeFrameTexture(GLuint texture, int side) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, side, side, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
}

}  // namespace

// ---- VideoRenderer ----

StreamResult VideoRenderer::Notify(void*) { return kOk; }
StreamResult VideoRenderer::StartStreaming() { return kOk; }
StreamResult VideoRenderer::StopStreaming() { return kOk; }
StreamResult VideoRenderer::ChangeVideoSource(VideoSourceType) { return kOk; }
StreamResult VideoRenderer::GetSyncInfoVideoRendering(unsigned long*, int64_t*) { return kOk; }

// Gives up one reference instead of deleting the object; null is accepted and also counts as
// success.
StreamResult VideoRenderer::DestroyInstance(VideoRenderer* renderer) {
  if (renderer) renderer->Release();
  return kOk;
}

// ---- VideoRendererX ----

VideoRendererX::~VideoRendererX() = default;

// No interface id is ever matched: the output is cleared and no reference is added.
StreamResult VideoRendererX::QueryInterface(const GUID&, void** out) {
  if (out) *out = nullptr;
  return kNoInterface;
}

// The GL teardown uses members and mutex_, so it has to run before the reference is given up.
int32_t VideoRendererX::Release() {
  DestroyOpenGLContext();
  return releaseRefCount();
}

// Resets presentation and timing state but leaves the GL objects alone. Presentation is off
// afterwards until SetVideoOutputPosition turns it on.
StreamResult VideoRendererX::Init(const VideoRendererInitInfo&, void**) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  presentation_enabled_ = false;
  shown_valid_ = false;
  previous_time_valid_ = false;
  previous_time_ = 0;
  sync_a_ = 0;
  sync_b_ = 0;
  return kOk;
}

StreamResult VideoRendererX::Terminate() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Init locks mutex_ again on the same thread, which works only because the mutex is recursive.
  Init(VideoRendererInitInfo{}, nullptr);
  last_mode_ = 0;
  history_reset_ = true;
  field_counter_ = 0;
  DestroyOpenGLContext();
  offscreen_width_ = offscreen_height_ = 0;
  texture_side_ = 512;
  return kOk;
}

StreamResult VideoRendererX::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  presentation_enabled_ = false;
  shown_valid_ = false;
  return kOk;
}

// Draws nothing; it only reports whether presentation is on.
StreamResult VideoRendererX::RepaintVideo() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return presentation_enabled_ ? kOk : kDisabled;
}

StreamResult VideoRendererX::SetVideoOutputPosition(void* surface, const QvRect&, const QvRect&, const QvRect&,
                                                    const QvRect& r4, const QvRect& r5, VideoAngle) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The surface argument is compared as a number and never dereferenced: the value 2 enables
  // presentation, anything else, null included, disables it.
  presentation_enabled_ = reinterpret_cast<intptr_t>(surface) == 2;
  // Taken after mutex_, the same order as in Present, which calls ModelviewScale with mutex_ held.
  // Reversing it in one place could deadlock.
  std::lock_guard<std::recursive_mutex> rendering(rendering_mutex_);
  output_width_ = r4.Width();
  output_height_ = r4.Height();
  // Filling needs both dimensions to differ. With r4 at 1280 x 720, an r5 of 960 x 540 sets it,
  // but 1280 x 540 does not.
  fill_ = r4.Width() != r5.Width() && r4.Height() != r5.Height();
  return kOk;
}

StreamResult VideoRendererX::StartRendering(IMediaSample*) { return kOk; }

StreamResult VideoRendererX::StopRendering() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Forgetting the shown picture makes the next Present draw even if its bytes are the same, since
  // the view is about to be cleared.
  shown_valid_ = false;
  if (!gl_objects_created_) return kOk;
  OpenGLManagerLockNSetCurrentContext(0);
  OpenGLManagerSetDrawable();
  glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  OpenGLManagerDrawView(0);
  OpenGLManagerUnlock(0);
  return kOk;
}

StreamResult VideoRendererX::GetSyncInfoVideoRendering(unsigned long* a, int64_t* b) {
  if (a) *a = sync_a_;
  if (b) *b = sync_b_;
  return kOk;
}

void VideoRendererX::SetDrawHook(DrawHook hook, void* context) {
  // Present holds this mutex while it calls the hook, so a change waits for the picture in
  // progress, including the pause between its fields.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  draw_hook_ = hook;
  draw_hook_context_ = context;
}

void VideoRendererX::DestroyOpenGLContext() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!gl_objects_created_) return;
  // The objects are deleted while their context still exists, then the context itself goes. A
  // second call returns above because the flag is cleared by then.
  deleteGlObjects();
  OpenGLManagerDestroyContext(0);
}

unsigned VideoRendererX::BuildShader(const char* source, unsigned type) {
  const GLuint shader = glCreateShader(type);
  if (!shader) return 0;
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // One byte longer than the length passed to GL and zeroed, so the text is terminated in any
    // case.
    char log[257] = {};
    glGetShaderInfoLog(shader, 256, nullptr, log);
    std::printf("video renderer: shader compile failed: %s\n", log);
    std::fflush(stdout);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

unsigned VideoRendererX::BuildProgram(const char* vertex, const char* fragment) {
  const GLuint vs = BuildShader(vertex, GL_VERTEX_SHADER);
  const GLuint fs = vs ? BuildShader(fragment, GL_FRAGMENT_SHADER) : 0;
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Attribute locations take effect at link time, so they are bound before glLinkProgram. Fixing
  // them at 0 and 1 in every program lets one vertex array serve all three passes.
  glBindAttribLocation(program, 0, "Position");
  glBindAttribLocation(program, 1, "TexCoord");
  glLinkProgram(program);
  // An attached shader is only marked for deletion here; it goes when the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[257] = {};
    glGetProgramInfoLog(program, 256, nullptr, log);
    std::printf("video renderer: shader link failed: %s\n", log);
    std::fflush(stdout);
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

bool VideoRendererX::createDeinterlaceGlObjects() {
  for (int pass = 0; pass < kPasses; ++pass) {
    Program& program = programs_[pass];
    program.id = BuildProgram(kVertexShader, fragmentShader(pass).c_str());
    if (!program.id) {
      // One failed pass drops the programs already built, so a failure leaves no partial set
      // behind.
      for (Program& built : programs_) {
        if (built.id) glDeleteProgram(built.id);
        built = Program{};
      }
      return false;
    }
    glUseProgram(program.id);
    setDiagonal(program.id, "Projection", 1, 1, -1, 1);
    // Uniform values stay with their program, so those that never change are set once here.
    glUniform1i(glGetUniformLocation(program.id, "isOffscreen"), pass == kDisplayPass ? 0 : 1);
    glUniform1i(glGetUniformLocation(program.id, "deinterlaceEnabled"), pass == kInterlacedPass ? 1 : 0);
    glUniform1i(glGetUniformLocation(program.id, "deinterlacedTexture"), 2);
    // A pass whose code does not use a uniform gets location -1, and GL ignores writes to -1. The
    // drawing code can therefore set these without asking which pass it has.
    program.valid_range = glGetUniformLocation(program.id, "validRange");
    program.curr_texture = glGetUniformLocation(program.id, "currTexture");
    program.prev_texture = glGetUniformLocation(program.id, "prevTexture");
    program.texture_stride = glGetUniformLocation(program.id, "textureStride");
    program.use_top_field = glGetUniformLocation(program.id, "useTopField");
    program.modelview = glGetUniformLocation(program.id, "Modelview");
  }
  // The vertex array comes from the core entry point (Mesa has no APPLE vertex arrays).
  glGenVertexArrays(1, &vertex_array_);
  glBindVertexArray(vertex_array_);
  glGenBuffers(1, &vertex_buffer_);
  // glVertexAttribPointer records the buffer bound at that moment, so the bind comes first. The
  // strides are 8 floats x 4 bytes = 32, and the texture coordinates start after 6 floats, at byte
  // 24.
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof kVertices, kVertices, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
  glGenFramebuffers(1, &offscreen_framebuffer_);
  glGenTextures(2, frame_textures_);
  for (int i = 0; i < 2; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    makeFrameTexture(frame_textures_[i], texture_side_);
    frame_textures_created_[i] = true;
  }
  setTextureStride(texture_side_);
  history_reset_ = true;
  gl_objects_created_ = true;
  return true;
}

// The fragment shader divides texel positions by this value, so it must equal the side of the
// frame textures. It leaves the last program in use; callers select their own afterwards.
void VideoRendererX::setTextureStride(int side) {
  for (const Program& program : programs_) {
    glUseProgram(program.id);
    glUniform1f(program.texture_stride, static_cast<float>(side));
  }
}

void VideoRendererX::reCreateDeinterlaceTextures(int side) {
  texture_side_ = side;
  for (int i = 0; i < 2; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    makeFrameTexture(frame_textures_[i], side);
  }
  setTextureStride(side);
}

void VideoRendererX::checkOffscreenSize(int width, int height) {
  if (width == offscreen_width_ && height == offscreen_height_ && offscreen_texture_) return;
  // The framebuffer binding is saved and put back, so the caller's render target survives a size
  // change.
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  if (offscreen_texture_) glDeleteTextures(1, &offscreen_texture_);
  glGenTextures(1, &offscreen_texture_);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, offscreen_texture_);
  // Linear here, unlike the frame textures, because the display pass scales this picture to the
  // view.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, offscreen_framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, offscreen_texture_, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  offscreen_width_ = width;
  offscreen_height_ = height;
}

void VideoRendererX::updateViewPort(int w, int h) {
  if (!OpenGLManagerContextExist(0)) return;
  // The manager is told only of a changed size. deleteGlObjects zeroes the stored size, so a new
  // context is told again.
  if (viewport_width_ == w && viewport_height_ == h) return;
  glViewport(0, 0, w, h);
  viewport_width_ = w;
  viewport_height_ = h;
  OpenGLManagerUpdateView(0, w, h);
}

void VideoRendererX::ModelviewScale(bool wide, float* x, float* y) {
  std::lock_guard<std::recursive_mutex> rendering(rendering_mutex_);
  const double W = output_width_, H = output_height_;
  const double f = wide ? 16 : 4, e = wide ? 9 : 3;
  double xs = 1, ys = 1;
  // Compares aspects by cross-multiplying. For a 4:3 picture on 1280 x 720, 4 x 720 = 2880 <= 1280
  // x 3 = 3840, so x shrinks to 960 / 1280 = 0.75 and y stays 1. With fill_ the choice flips: x
  // stays 1 and y grows to 960 / 720 = 1.33, cropping top and bottom. The final factor 1.02
  // enlarges either result by 2 percent.
  bool pillarbox = f * H <= W * e;
  if (fill_) pillarbox = !pillarbox;  // the picture covers the output, cropped
  if (pillarbox) {
    // A zero width, as before any output position is set, keeps the scale at 1 instead of dividing
    // by zero.
    xs = W > 0 ? (H / e * f) / W : 1;
  } else {
    ys = H > 0 ? (W / f * e) / H : 1;
  }
  *x = static_cast<float>(xs * 1.02);
  *y = static_cast<float>(ys * 1.02);
}

void VideoRendererX::deleteGlObjects() {
  if (!OpenGLManagerContextExist(0)) {
    gl_objects_created_ = false;
    return;
  }
  OpenGLManagerLockNSetCurrentContext(0);
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  for (Program& program : programs_) {
    if (program.id) glDeleteProgram(program.id);
    program = Program{};
  }
  glDeleteTextures(2, frame_textures_);
  if (offscreen_texture_) glDeleteTextures(1, &offscreen_texture_);
  if (vertex_buffer_) glDeleteBuffers(1, &vertex_buffer_);
  if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
  if (offscreen_framebuffer_) glDeleteFramebuffers(1, &offscreen_framebuffer_);
  OpenGLManagerUnlock(0);
  vertex_buffer_ = vertex_array_ = offscreen_framebuffer_ = offscreen_texture_ = 0;
  frame_textures_[0] = frame_textures_[1] = 0;
  frame_textures_created_[0] = frame_textures_created_[1] = false;
  offscreen_width_ = offscreen_height_ = 0;
  viewport_width_ = viewport_height_ = 0;
  gl_objects_created_ = false;
  shown_valid_ = false;
}

StreamResult VideoRendererX::Present(IMediaSample* sample) {
  // Read before the lock, so time spent waiting for it counts towards the second field's delay.
  const int64_t t0 = GetMonotonicUs();
  if (!sample) return kBadArgument;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!presentation_enabled_) return kDisabled;
  CComPtr<IMediaBuffer> buffer;
  StreamResult r = sample->GetBuffer(&buffer);
  if (StreamFailed(r)) return r;
  if (!buffer) return kBadArgument;
  uint32_t originalWidth = 0, originalHeight = 0, width = 0, height = 0, stride = 0;
  for (auto [key, out] : {std::pair{&kQvxOriginalWidth, &originalWidth}, std::pair{&kQvxOriginalHeight, &originalHeight},
                          std::pair{&kQvxWidth, &width}, std::pair{&kQvxHeight, &height},
                          std::pair{&kQvxTextureStride, &stride}}) {
    r = sample->GetUint32(*key, out);
    if (StreamFailed(r)) return r;
  }
  uint32_t wide = 1, interlace = 0;
  // These two attributes are optional: their results are ignored, and the defaults describe a
  // wide, progressive picture.
  sample->GetUint32(kQvxAspectRatio, &wide);
  sample->GetUint32(kQvxInterlaceInfo, &interlace);
  const bool interlaced = interlace != 0;
  // Any nonzero value means interlaced, and bit 1 puts the bottom field first: 1 is top first, 3
  // is bottom first.
  const bool topFirst = (interlace & 2) == 0;
  const int32_t mode = interlaced ? 2 : 1;
  if (mode != last_mode_) {
    field_counter_ = 0;
    // Keeps the deinterlacer from comparing a picture with one from before the switch between
    // progressive and interlaced.
    history_reset_ = true;
    last_mode_ = mode;
  }
  uint8_t* data = nullptr;
  size_t maxLength = 0, length = 0;
  r = buffer->Lock(&data, &maxLength, &length);
  if (StreamFailed(r)) return r;
  // The picture must hold its 1.5 x height lines of the stride, and fit the square texture.
  const size_t needed = static_cast<size_t>(stride) * height * 3 / 2;
  // The texture is a square with the stride as its side, so all rows must fit in it: 1080 lines
  // need 1620 rows, within a stride of 1920. From Lock onwards, every return has to unlock the
  // buffer first.
  if (width == 0 || height == 0 || width > stride || height * 3 / 2 > stride || maxLength < needed) {
    buffer->Unlock();
    return kBadArgument;
  }
  int64_t time = 0;
  const bool timed = StreamSucceeded(sample->GetSampleTime(&time));
  int64_t fieldDelay = kFieldDelayUs;
  if (interlaced && timed) {
    if (previous_time_valid_) {
      const int64_t d = ConvertPts27MDiffToUs(time, previous_time_);
      // A gap of 20000 us gives a delay of 10000; one of 66734 exceeds a frame, so the fixed delay
      // is used. A timestamp that runs backwards gives a negative delay, which means no sleep
      // below.
      fieldDelay = d > kFramePeriodUs ? kFieldDelayUs : d / 2;
    }
    previous_time_ = time;
    previous_time_valid_ = true;
  }
  Picture p{data,       static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride), wide != 0,
            interlaced, topFirst,                false,                    timed ? time : -1};
  // A picture the same as the one on view (a still) draws nothing: the view already shows it.
  // It is drawn again now and then all the same, so that a view that lost its content (a new
  // layer) shows it again soon.
  float xs = 1, ys = 1;
  ModelviewScale(p.wide, &xs, &ys);
  // The scale is part of the key, so a changed output size or fill mode redraws a still. The byte
  // comparison comes last because it is the costly test.
  const ShownPicture key{p.width, p.height, p.stride, p.wide, p.interlaced, p.top_field, xs, ys};
  if (shown_valid_ && key == shown_key_ && t0 - shown_drawn_us_ < kStillRedrawUs &&
      std::memcmp(data, shown_.data(), needed) == 0) {
    buffer->Unlock();
    return kOk;
  }
  // Cleared before drawing, so a failed draw cannot leave the old picture recorded as the one on
  // view.
  shown_valid_ = false;
  r = presentByShader(p);
  if (StreamSucceeded(r) && interlaced) {
    const int64_t wait = t0 + fieldDelay - GetMonotonicUs();
    // A wait beyond one frame period is skipped rather than slept. mutex_ stays held meanwhile, so
    // other calls that need it block for the pause.
    if (wait > 0 && wait <= kFramePeriodUs) std::this_thread::sleep_for(std::chrono::microseconds(wait));
    p.top_field = !topFirst;
    p.second_field = true;
    r = presentByShader(p);
  }
  if (StreamSucceeded(r)) {
    // The copy is made before Unlock, while the buffer's bytes may still be read.
    shown_.assign(data, data + needed);
    shown_key_ = key;
    shown_drawn_us_ = t0;
    shown_valid_ = true;
  }
  buffer->Unlock();
  return StreamSucceeded(r) ? kOk : r;
}

StreamResult VideoRendererX::presentByShader(const Picture& p) {
  const int64_t began = GetMonotonicUs();
  OpenGLManagerLockNSetCurrentContext(0);
  if (!gl_objects_created_) {
    // A shader that does not build leaves the renderer refusing pictures; the process lives on.
    if (build_failed_ || !createDeinterlaceGlObjects()) {
      // Remembered so that later pictures fail at once instead of compiling the shaders again.
      build_failed_ = true;
      OpenGLManagerUnlock(0);
      return kUnexpected;
    }
  }
  glBindVertexArray(vertex_array_);
  if (p.stride != texture_side_) reCreateDeinterlaceTextures(p.stride);
  checkOffscreenSize(p.width, p.height);

  // Offscreen pass: the picture converted at its own size.
  const Program& convert = programs_[p.interlaced ? kInterlacedPass : kProgressivePass];
  glUseProgram(convert.id);
  glBindFramebuffer(GL_FRAMEBUFFER, offscreen_framebuffer_);
  glViewport(0, 0, p.width, p.height);
  // Lines of this field pass unchanged. Another line is replaced by the mean of its neighbours
  // only where both motion and an edge show: with 0.8 above and below, 0.4 on the line and 0.8
  // there in the previous picture, both differences of 0.4 exceed their thresholds and the result
  // is 0.8. Otherwise the line is kept.
  glUniform1i(convert.use_top_field, p.top_field ? 1 : 0);
  int unit = 0;
  if (p.interlaced) {
    if (!p.second_field) {
      // Interlaced pictures alternate between the two textures: the first goes to unit 0, the next
      // to unit 1 with unit 0 as its previous picture. The counter has already advanced by the
      // second field, hence the minus one there. Progressive pictures stay on unit 0.
      unit = field_counter_ % 2;
      ++field_counter_;
    } else {
      unit = (field_counter_ - 1) % 2;
    }
  }
  if (unit < 0) unit = 0;
  glUniform1i(convert.curr_texture, unit);
  glUniform1i(convert.prev_texture, 1 - unit);
  glUniform2f(convert.valid_range, static_cast<float>(p.width), static_cast<float>(p.height));
  // With the default alignment of 4, GL would expect padded rows for a stride that is not a
  // multiple of 4, and the picture would shear.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int rows = p.height * 3 / 2;
  // The second field reuses the texture uploaded for the first, so it only converts and draws.
  if (!p.second_field) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, frame_textures_[unit]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.stride, rows, GL_LUMINANCE, GL_UNSIGNED_BYTE, p.data);
    // Compared with itself, the picture shows no motion, so its lines are kept as they are.
    // Progressive pictures leave the flag set for the first interlaced one.
    if (history_reset_ && p.interlaced) {
      // The first picture is its own previous picture.
      glActiveTexture(GL_TEXTURE0 + (1 - unit));
      glBindTexture(GL_TEXTURE_2D, frame_textures_[1 - unit]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.stride, rows, GL_LUMINANCE, GL_UNSIGNED_BYTE, p.data);
      history_reset_ = false;
    }
  }
  // Both frame textures stay bound on their units.
  for (int i = 0; i < 2; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, frame_textures_[i]);
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // Display pass into the view.
  OpenGLManagerSetDrawable();
  updateViewPort(kViewWidth, kViewHeight);
  // updateViewPort returns early for an unchanged size, but the offscreen pass has just set the
  // viewport to the picture size, so it is set again for every draw.
  glViewport(0, 0, kViewWidth, kViewHeight);
  float xs = 1, ys = 1;
  ModelviewScale(p.wide, &xs, &ys);
  // The picture covers the whole view unless it is pillar- or letterboxed: only the bars need
  // the clear colour.
  if (xs < 1 || ys < 1) {
    glClearColor(0.01f, 0.01f, 0.01f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  const Program& display = programs_[kDisplayPass];
  glUseProgram(display.id);
  const float modelview[16] = {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUniformMatrix4fv(display.modelview, 1, GL_FALSE, modelview);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, offscreen_texture_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  OpenGLManagerDrawView(0);
  if (draw_hook_) {
    draw_hook_(draw_hook_context_, DrawInfo{p.second_field, began, GetMonotonicUs(), offscreen_framebuffer_, p.width,
                                            p.height, p.sample_time});
  }
  OpenGLManagerUnlock(0);
  return kOk;
}
