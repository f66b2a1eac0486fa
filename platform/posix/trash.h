// Moving files to the user's trash (the freedesktop trash folders): the home
// trash under $XDG_DATA_HOME/Trash, or the volume's own .Trash-<uid> folder for
// a file on another volume, each with its "files" and "info" folders.
#pragma once

#include <string>

namespace oslayer {

// Moves a file or folder (a full path; a relative one is taken from the
// current folder) to the trash. Answers 0, or the error number.
int MoveToTrash(const std::string& path);

}  // namespace oslayer
