#pragma once
// An SQLite VFS that passes everything to the default VFS, except that the
// writes to a write-ahead log go through a WalWriteBatch: each frame of the
// log reaches the file as one write instead of two. The files it
// opens are the same files in the same formats, so connections that use
// the default VFS (other processes included) share them as before.

namespace holdra::detail {

// The name under which the VFS is registered; registers it on the first
// call. Thread-safe. Throws base::SqliteError when SQLite refuses it.
const char* walBatchingVfs();

}  // namespace holdra::detail
