// Makers of one format stage for the move filter: a seeker handed out with one reference, or a
// video-format object owned by the caller, or null with the negative result the stage's
// constructor gave (E_OUTOFMEMORY when it could not be made).
#pragma once

#include <new>
#include <utility>

#include "disc-writer/base/stream/unknown.h"

template <class Seeker, class... Args>
Seeker* NewReferencedStage(HRESULT* result, Args&&... args) {
  HRESULT made = 0;
  auto* stage = new (std::nothrow) Seeker(std::forward<Args>(args)..., &made);
  if (!stage) {
    if (result) *result = E_OUTOFMEMORY;
    return nullptr;
  }
  // The stage starts without references: the one handed out is the caller's.
  stage->AddRef();
  if (made < 0) {
    stage->Release();
    stage = nullptr;
  }
  if (result) *result = made;
  return stage;
}

template <class Format, class... Args>
Format* NewOwnedStage(HRESULT* result, Args&&... args) {
  // The constructor writes its result only when it fails.
  HRESULT made = 0;
  auto* stage = new (std::nothrow) Format(std::forward<Args>(args)..., &made);
  if (!stage) {
    if (result) *result = E_OUTOFMEMORY;
    return nullptr;
  }
  if (made < 0) {
    delete stage;
    stage = nullptr;
  }
  if (result) *result = made;
  return stage;
}
