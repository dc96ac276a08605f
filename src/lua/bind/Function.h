// Wrappers that turn C++ functions into lua_CFunctions at compile time. Parameters of the form
// `T&` (non-const lvalue reference) are out-parameters: not read from Lua, returned as extra
// results after the function's own. Every wrapper catches C++ exceptions and raises them as
// Lua errors; no Lua error ever unwinds through a frame that owns C++ objects.
#pragma once

#include <array>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lua/bind/Stack.h"

namespace vexa::lua::bind {

template <class... A>
struct TypeList {};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = TypeList<A...>;
  using Self = void;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> {
  using Ret = R;
  using Args = TypeList<A...>;
  using Self = C;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};

template <class A>
inline constexpr bool kIsOut = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class A>
using Storage = std::remove_cvref_t<A>;

template <class Args>
struct InCountOf;
template <class... A>
struct InCountOf<TypeList<A...>> {
  static constexpr int value = static_cast<int>((0 + ... + (kIsOut<A> ? 0 : 1)));
};

// "2 arguments expected, got 3": a script passing more than a function takes made a mistake
// that would otherwise pass unnoticed.
[[noreturn]] void ThrowArgumentCount(int expected, int given);
// No overload fits: names the types the script passed, from index first on.
[[noreturn]] void ThrowNoOverload(lua_State* L, int first);

// Raises the pending C++ error as a Lua error; called outside every catch block.
[[noreturn]] int RaiseError(lua_State* L);
void PushArgError(lua_State* L, const ArgError& e);
// Pushes "file:line: " of the innermost script frame that has a line ("" when none has).
void PushScriptWhere(lua_State* L);
void PushException(lua_State* L, const std::exception& e);

// The boundary every bound call goes through: runs body (which returns the number of results)
// and turns a C++ exception into a Lua error. The error is raised after the catch block has
// ended, so the unwind never crosses a frame that still owns C++ objects.
template <class Body>
int Guarded(lua_State* L, Body&& body) {
  try {
    return body();
  } catch (const ArgError& e) {
    PushArgError(L, e);
  } catch (const std::exception& e) {
    PushException(L, e);
  }
  return RaiseError(L);
}

// `self` of a method: the object at index 1, which must exist and not be destroyed.
template <class C>
C* GetSelf(lua_State* L) {
  if constexpr (std::derived_from<C, engine::Object>) {
    engine::Object* o = GetObject(L, 1, &ClassOf<C>(), false);
    return dynamic_cast<C*>(o);
  } else {
    return GetBoxed<C>(L, 1, false);
  }
}

template <int First, class... A>
struct ArgLayout {
  static constexpr size_t N = sizeof...(A);
  static constexpr std::array<bool, N> out = {kIsOut<A>...};
  static constexpr int inCount = static_cast<int>((0 + ... + (kIsOut<A> ? 0 : 1)));
  static constexpr std::array<int, N> index = [] {
    std::array<int, N> r{};
    int k = First;
    for (size_t j = 0; j < N; ++j) r[j] = out[j] ? 0 : k++;
    return r;
  }();
};

template <class A>
Storage<A> FetchArg(lua_State* L, int index) {
  if constexpr (kIsOut<A>)
    return Storage<A>{};
  else
    return Stack<Storage<A>>::Get(L, index);
}

template <class A>
bool MatchArg(lua_State* L, int index) {
  if constexpr (kIsOut<A>)
    return true;
  else
    return Stack<Storage<A>>::Is(L, index);
}

namespace detail {

template <class A>
void PushOut(lua_State* L, const Storage<A>& v, int& n) {
  if constexpr (kIsOut<A>) {
    Stack<Storage<A>>::Push(L, v);
    ++n;
  }
}

template <auto F, int First, class R, class SelfPtr, class... A, size_t... I>
int CallWith(lua_State* L, SelfPtr self, std::index_sequence<I...>) {
  using L_ = ArgLayout<First, A...>;
  std::tuple<Storage<A>...> args{FetchArg<A>(L, L_::index[I])...};
  int n = 0;
  auto call = [&]() -> decltype(auto) {
    if constexpr (std::is_same_v<SelfPtr, std::nullptr_t>)
      return std::invoke(F, std::get<I>(args)...);
    else
      return std::invoke(F, self, std::get<I>(args)...);
  };
  if constexpr (std::is_void_v<R>) {
    call();
  } else {
    Stack<Storage<R>>::Push(L, call());
    n = 1;
  }
  (PushOut<A>(L, std::get<I>(args), n), ...);
  return n;
}

template <auto F, int First, class R, class SelfPtr, class... A>
bool MatchAll([[maybe_unused]] lua_State* L, int top, TypeList<A...>) {
  using L_ = ArgLayout<First, A...>;
  if (top - First + 1 != L_::inCount) return false;
  size_t j = 0;
  bool ok = true;
  ((ok = ok && MatchArg<A>(L, L_::index[j++])), ...);
  return ok;
}

// The class self is fetched as for a member of C bound on class Bound: Bound when it inherits
// C, so a member Bound inherits from a class that is not bound itself still finds its object;
// otherwise C.
template <class C, class Bound>
using SelfAs = std::conditional_t<!std::is_void_v<Bound> && std::derived_from<Bound, C>, Bound, C>;

// Splits the parameter list of F into (self, rest) for methods, or (rest) for statics. Bound is
// the class a method is registered on (void when not known).
template <auto F, bool AsMethod, class Bound = void>
struct Shape;

template <auto F, class Bound>
requires(!std::is_void_v<typename FnTraits<decltype(F)>::Self>) struct Shape<F, true, Bound> {
  using T = FnTraits<decltype(F)>;
  using C = typename T::Self;
  static constexpr int First = 2;
  static constexpr int InCount = InCountOf<typename T::Args>::value;
  template <class... A>
  static int Run(lua_State* L, TypeList<A...>) {
    C* self = GetSelf<SelfAs<C, Bound>>(L);
    return CallWith<F, First, typename T::Ret, C*, A...>(L, self, std::index_sequence_for<A...>{});
  }
  static int Call(lua_State* L) { return Run(L, typename T::Args{}); }
  static bool Match(lua_State* L, int top) {
    return lua_type(L, 1) == LUA_TUSERDATA && MatchAll<F, First, typename T::Ret, C*>(L, top, typename T::Args{});
  }
};

template <class Args>
struct FirstArg;
template <class S, class... A>
struct FirstArg<TypeList<S, A...>> {
  using Self = S;
  using Rest = TypeList<A...>;
};

// A free function used as a method: its first parameter (C* or C&) is self.
template <auto F, class Bound>
requires std::is_void_v<typename FnTraits<decltype(F)>::Self>
struct Shape<F, true, Bound> {
  using T = FnTraits<decltype(F)>;
  using S = typename FirstArg<typename T::Args>::Self;
  using C = std::remove_cvref_t<std::remove_pointer_t<S>>;
  static constexpr int First = 2;
  static constexpr int InCount = InCountOf<typename FirstArg<typename T::Args>::Rest>::value;
  template <class... A>
  static int Run(lua_State* L, TypeList<A...>) {
    C* self = GetSelf<C>(L);
    if constexpr (std::is_pointer_v<S>) {
      return CallWith<F, First, typename T::Ret, C*, A...>(L, self, std::index_sequence_for<A...>{});
    } else {
      return CallWith<F, First, typename T::Ret, C&, A...>(L, *self, std::index_sequence_for<A...>{});
    }
  }
  static int Call(lua_State* L) { return Run(L, typename FirstArg<typename T::Args>::Rest{}); }
  static bool Match(lua_State* L, int top) {
    return lua_type(L, 1) == LUA_TUSERDATA &&
           MatchAll<F, First, typename T::Ret, C*>(L, top, typename FirstArg<typename T::Args>::Rest{});
  }
};

template <auto F, class Bound>
struct Shape<F, false, Bound> {
  using T = FnTraits<decltype(F)>;
  static_assert(std::is_void_v<typename T::Self>, "a static operation must be a free or static function");
  static constexpr int First = 1;
  static constexpr int InCount = InCountOf<typename T::Args>::value;
  template <class... A>
  static int Run(lua_State* L, TypeList<A...>) {
    return CallWith<F, First, typename T::Ret, std::nullptr_t, A...>(L, nullptr, std::index_sequence_for<A...>{});
  }
  static int Call(lua_State* L) { return Run(L, typename T::Args{}); }
  static bool Match(lua_State* L, int top) {
    return MatchAll<F, First, typename T::Ret, std::nullptr_t>(L, top, typename T::Args{});
  }
};

}  // namespace detail

// lua_CFunction for one C++ function (AsMethod: index 1 is self).
template <bool AsMethod, class Bound, auto F>
int Wrap(lua_State* L) {
  return Guarded(L, [L] {
    using S = detail::Shape<F, AsMethod, Bound>;
    if (const int given = lua_gettop(L) - (S::First - 1); given > S::InCount) ThrowArgumentCount(S::InCount, given);
    return S::Call(L);
  });
}

// Overloads: the first whose parameter count and types fit the arguments is called.
template <bool AsMethod, class Bound, auto... Fs>
int WrapOverloads(lua_State* L) {
  return Guarded(L, [L] {
    const int top = lua_gettop(L);
    int n = 0;
    const bool found =
        ((detail::Shape<Fs, AsMethod, Bound>::Match(L, top) ? (n = detail::Shape<Fs, AsMethod, Bound>::Call(L), true)
                                                            : false) ||
         ...);
    if (!found) ThrowNoOverload(L, AsMethod ? 2 : 1);
    return n;
  });
}

// Bound: the class a method is registered on, or void for static operations.
template <bool AsMethod, class Bound, auto... Fs>
constexpr lua_CFunction CFunction() {
  if constexpr (sizeof...(Fs) == 1)
    return &Wrap<AsMethod, Bound, Fs...>;
  else
    return &WrapOverloads<AsMethod, Bound, Fs...>;
}

// Public data members: field getter (self at 1) and setter (self at 1, value at 2).
template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto M, class Bound = void>
int FieldGet(lua_State* L) {
  using MT = MemberTraits<decltype(M)>;
  return Guarded(L, [L] {
    auto* self = GetSelf<detail::SelfAs<typename MT::Class, Bound>>(L);
    Stack<typename MT::Type>::Push(L, self->*M);
    return 1;
  });
}

template <auto M, class Bound = void>
int FieldSet(lua_State* L) {
  using MT = MemberTraits<decltype(M)>;
  return Guarded(L, [L] {
    auto* self = GetSelf<detail::SelfAs<typename MT::Class, Bound>>(L);
    self->*M = Stack<typename MT::Type>::Get(L, 2);
    return 0;
  });
}

}  // namespace vexa::lua::bind
