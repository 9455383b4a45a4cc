/*
 * Holds the drive lock within one scope; the reference outlasts the unlock call, and a null file
 * system makes both ends do nothing.
 */
#include "disc-writer/base/stream/file_system.h"

CAutoLockDrive::CAutoLockDrive(IQvFileSystem* fileSystem) : m_fileSystem(fileSystem) {
  if (!m_fileSystem) return;
  m_fileSystem->AddRef();
  m_fileSystem->LockDrive(1);
}

CAutoLockDrive::~CAutoLockDrive() {
  if (!m_fileSystem) return;
  if (m_unlockOnExit) m_fileSystem->LockDrive(0);
  m_fileSystem->Release();
}
