// A walker of the local file system, used to delete a temporary folder tree, and lookups of
// nodes by relative path. Entries are taken in alphabetical order (the C library's collation)
// and their status is read without following symbolic links: a link is handed to the file
// operation as a node of its own (FileRm removes the link, never what it points to) and is
// never walked into, so a link inside a folder being deleted cannot lead the removal into
// another tree.
#pragma once

#include <sys/stat.h>

#include <string>

// True for exactly ".", "..", "./" and "../": such names are never visited.
bool path_exception(std::string const& name);

class DirScan {
 public:
  class IFileOperation {
   public:
    virtual ~IFileOperation() {}
    virtual int operator()(char const* path) = 0;
  };
  class IDirOperation {
   public:
    virtual ~IDirOperation() {}
    virtual int operator()(char const* path) = 0;
  };

  // Depth first: each entry of `path` that is no directory goes to the file operation (when
  // given), each directory is walked the same way, and then `path` itself goes to the directory
  // operation (when given). An entry whose status cannot be read stops the walk of its folder
  // at once (that folder's directory operation is then not called); a folder that cannot be
  // listed (a symbolic link among them) is left alone.
  void operator()(std::string const& path, IFileOperation* file, IDirOperation* dir);
};

// Removes the file (or link); on failure writes " Fail:" and the error number to standard
// output. The result of the removal.
class FileRm : public DirScan::IFileOperation {
 public:
  int operator()(char const* path) override;
};
// Removes the empty directory, reporting a failure as FileRm does.
class DirRm : public DirScan::IDirOperation {
 public:
  int operator()(char const* path) override;
};

namespace FileOperation {

// A local node: its status (of the node itself, not of a link's target) and its path.
struct INode {
  struct stat status {};
  std::string path;
};

// Deletes the tree at path (DirScan with FileRm and DirRm).
void RemoveDir(std::string const& path);
bool IsDirectory(INode const& node);
// The node at path; else the first node of that relative path below the folder of path, in a
// depth-first, alphabetical descent through its subfolders.
bool FindFirst(std::string const& path, INode& node);
// The entry after (FindNext) or before (FindPrev) current's in its folder's listing, when its
// status can be read.
bool FindNext(INode const& current, INode& node);
bool FindPrev(INode const& current, INode& node);

}  // namespace FileOperation
