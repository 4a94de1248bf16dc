#pragma once
// Errors of the image library. Readers report failure through the abort flag;
// these are for the few cases that must reach the caller (a file that cannot
// be opened, a library error at a C boundary, a misuse of an object).
#include <stdexcept>
#include <string>

class EIEException : public std::runtime_error {
public:
  explicit EIEException(const std::string& msg) : std::runtime_error(msg) {}
};

// A file that cannot be opened: "Cannot open file \"<full path>\". <system text>".
class EFOpenError : public EIEException {
public:
  explicit EFOpenError(const std::string& msg) : EIEException(msg) {}
};

// libjpeg's error_exit, turned into an exception once back on our side.
class EIEJpegException : public EIEException {
public:
  explicit EIEJpegException(const std::string& msg) : EIEException(msg) {}
};

// A bounded read that ran past the end of its input.
class EIEReadError : public EIEException {
public:
  explicit EIEReadError(const std::string& msg) : EIEException(msg) {}
};
