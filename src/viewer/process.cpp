// The viewer as a process: its standard descriptors and the signals that end it.
#include "viewer/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "tga/tga.h"
#include "viewer/monitor.h"

namespace {

// The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) come to the thread that caused
// them and cannot wait for another; SIGKILL and SIGSTOP cannot be caught at all.
const int ENDING_SIGNALS[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGIO,   SIGPWR,  SIGSTKFLT};

// How long the restore of the monitor's mode may wait for the X server's answer: a stopped
// server, or a remote one gone quiet, must not keep the process from ending.
const unsigned RESTORE_SECONDS = 2;

sigset_t watchedSignals;  // written before the watching thread starts, read-only after

bool startedIgnored(int number) {
  struct sigaction inherited;
  return sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

// A blocked signal stays pending even when ignored, and sigwait would take it: one ignored at
// start must stay out of the set.
void watchUnlessIgnored(int number) {
  if (!startedIgnored(number)) sigaddset(&watchedSignals, number);
}

[[noreturn]] void endByDefaultAction(int number) {
  signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);  // ends the process here: this thread alone has it unblocked
  _exit(128 + number);
}

void* endWhenTheRestoreTakesTooLong(void* number) {
  struct timespec left = {RESTORE_SECONDS, 0};
  while (nanosleep(&left, &left) != 0) continue;
  endByDefaultAction(static_cast<int>(reinterpret_cast<intptr_t>(number)));
}

// A signal handler may not call Xlib; this thread, woken by sigwait, may.
void* waitForEndingSignal(void*) {
  int number = 0;
  while (sigwait(&watchedSignals, &number) != 0) continue;
  endBySignal(number);
}

}  // namespace

void openClosedStandardDescriptors() {
  // open takes the lowest free descriptor: the one found closed, as those below it are open.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
}

void watchEndingSignals() {
  sigemptyset(&watchedSignals);
  for (int number : ENDING_SIGNALS) watchUnlessIgnored(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) watchUnlessIgnored(number);
  pthread_sigmask(SIG_BLOCK, &watchedSignals, nullptr);
  pthread_t watcher;
  if (pthread_create(&watcher, nullptr, waitForEndingSignal, nullptr) == 0)
    pthread_detach(watcher);
  else
    pthread_sigmask(SIG_UNBLOCK, &watchedSignals, nullptr);  // they end it as they always did
}

void endBySignal(int number) {
  pthread_t deadline;
  if (pthread_create(&deadline, nullptr, endWhenTheRestoreTakesTooLong,
                     reinterpret_cast<void*>(static_cast<intptr_t>(number))) == 0)
    pthread_detach(deadline);
  tgaAbandonSaveInProgress();  // a save's temporary name never outlives the process
  restoreMonitorMode();
  endByDefaultAction(number);
}
