// Exchanging two entries of the file system in one step, so that neither name is ever
// free: how a folder is replaced while other processes may look it up.
#pragma once

namespace kestrune::platform {

// Exchanges the entry `from` of the folder `from_dir` with the entry `to` of `to_dir`
// (AT_FDCWD for a path); both must exist. Answers 0 or the error number.
int exchange_entries(int from_dir, const char* from, int to_dir, const char* to);

// True for the error numbers of a system or file system that cannot exchange entries.
bool exchange_unsupported(int error);

}  // namespace kestrune::platform
