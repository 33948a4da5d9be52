// What only the POSIX stand-in offers: for tests, which run it in-process.
#ifndef QVUPDATE_PLATFORM_POSIX_STANDIN_H_
#define QVUPDATE_PLATFORM_POSIX_STANDIN_H_

namespace plat {

// The variables that map drive C: (QVUPDATE_DRIVE_C, XDG_DATA_HOME, HOME)
// and give the code page (QVUPDATE_CODEPAGE) are read once per run. A test
// process holds many runs: after it changes them, this has them read again
// at the next call, and forgets all the stand-in has learnt of folders,
// the current folder's spelling among them.
void RereadHostSettings();

}  // namespace plat

#endif  // QVUPDATE_PLATFORM_POSIX_STANDIN_H_
