// The viewer as a process: its standard descriptors and the signals that end it.
#include "viewer/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "tga/tga.h"
#include "viewer/monitor.h"

namespace {

const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

sigset_t endingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : ENDING_SIGNALS) sigaddset(&signals, number);
  return signals;
}

// A signal handler may not call Xlib; this thread, woken by sigwait, may.
void* waitForEndingSignal(void*) {
  const sigset_t signals = endingSignals();
  int number = 0;
  while (sigwait(&signals, &number) != 0) continue;
  endBySignal(number);
}

}  // namespace

void openClosedStandardDescriptors() {
  // open takes the lowest free descriptor: the one found closed, as those below it are open.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
}

void watchEndingSignals() {
  const sigset_t signals = endingSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, waitForEndingSignal, nullptr) == 0)
    pthread_detach(watcher);
  else
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // they end the process as they always did
}

void endBySignal(int number) {
  restoreMonitorMode();
  tgaAbandonSaveInProgress();  // a save's temporary name never outlives the process
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);  // ends the process here: this thread alone has it unblocked
  _exit(128 + number);
}
