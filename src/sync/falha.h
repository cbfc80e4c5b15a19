#pragma once
// The program's own failures, apart from the worker so that a step's header
// can raise them without the worker's.
#include <stdexcept>

namespace corvane {

// The program's own failure with a message (a step that cannot go on).
class EFalha : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server computer did not answer on the network (the probe).
class EServidorMudo : public EFalha {
 public:
  using EFalha::EFalha;
};

}  // namespace corvane
