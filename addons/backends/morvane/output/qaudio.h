#pragma once

#include <QObject>

// The numbers in which an audio output reports its state and its errors, and
// the direction of an audio device. The PulseAudio output emits them and the
// engine's sink passes them on unchanged, so their values are fixed.
namespace QAudio {
Q_NAMESPACE

enum Error { NoError = 0, OpenError = 1, IOError = 2, UnderrunError = 3, FatalError = 4 };
Q_ENUM_NS(Error)

enum State { ActiveState = 0, SuspendedState = 1, StoppedState = 2, IdleState = 3 };
Q_ENUM_NS(State)

enum Mode { AudioInput = 0, AudioOutput = 1 };
Q_ENUM_NS(Mode)

} // namespace QAudio
