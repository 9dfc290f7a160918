#pragma once

// The result of an operation at a platform boundary: a value, or an Error
// whose message is already the text shown to the user.
//
//   Result<int> openDevice(const QString &path);
//
//   auto fd = openDevice(path);
//   if (!fd)
//       return fd.error();             // hand the failure on unchanged
//   use(*fd);
//
//   Result<void> start();             // success carries no value
//   if (auto started = start(); !started)
//       qCWarning(lcRecording) << started.error().message;
//
// Why not exceptions here: a platform call fails as a matter of course (a
// device is busy, a server is gone), and the caller must decide on the spot;
// a result that has to be looked at keeps that decision visible. Deeper
// work that can fail anywhere inside (the edit model, the media code) throws
// an exception carrying the same three parts instead, and asynchronous work
// reports its Error through a failure callback or signal.

#include <QString>

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace veltrim {

// A failure: the subsystem's domain ("VeltrimRecording", "POSIX", …), a
// code within it, and the user-facing text.
struct Error {
    QString domain;
    int code = 0;
    QString message;

    // errno `error` while working on `what` (a path or a device name), with
    // the system's own description.
    static Error system(int error, const QString &what = {});
};

template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {}
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() &
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T &value() const &
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T &&value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const Error &error() const
    {
        assert(!ok());
        return std::get<1>(m_state);
    }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {}

    bool ok() const { return !m_error; }
    explicit operator bool() const { return ok(); }
    const Error &error() const
    {
        assert(!ok());
        return *m_error;
    }

private:
    std::optional<Error> m_error;
};

} // namespace veltrim
