// One lazily created instance of T per runtime, so each test gets its own. T derives from
// Singleton<T> and has a public parameterless constructor; constructing T any other way than
// through Instance() throws.
#pragma once

#include <memory>
#include <utility>

#include "base/Exceptions.h"
#include "engine/Runtime.h"

namespace vexa::core {

template <class T>
class Singleton {
 public:
  // Created on first read, from any thread; destroyed with the runtime.
  static T& Instance() { return *engine::Runtime::Current().template State<Holder>().instance; }

 protected:
  Singleton() {
    if (!std::exchange(t_creating, false))
      throw vexa::Exception(
          "You have tried to create a new singleton class where you should have instanced it. "
          "Replace your \"new class()\" with \"class.Instance\"");
  }
  ~Singleton() = default;

 private:
  struct Holder : engine::RuntimeState {
    Holder() {
      t_creating = true;
      try {
        instance.reset(new T());
      } catch (...) {
        t_creating = false;
        throw;
      }
    }
    std::unique_ptr<T> instance;
  };
  // Set only while the holder constructs the instance on this thread.
  static inline thread_local bool t_creating = false;
};

}  // namespace vexa::core
