#include "base/std_stream.h"

#include <mutex>
#include <string>

#include "base/visible_text.h"

namespace base {
namespace {

// Guards only the pointer: a call is made on a copy, outside the lock, so a
// write that blocks never keeps the interceptor from being removed.
std::mutex interceptor_mu;
std::shared_ptr<const LineInterceptor> interceptor;

std::shared_ptr<const LineInterceptor> CurrentInterceptor() {
  std::lock_guard lock(interceptor_mu);
  return interceptor;
}

}  // namespace

void WriteLine(StdStream stream, std::string_view line) {
  // Lines carry outside text (a redirect's target, a manifest's names): it
  // must not drive the terminal nor make more than one line.
  std::string text = EscapeControls(line);
  if (std::shared_ptr<const LineInterceptor> through = CurrentInterceptor()) {
    (*through)(stream, text);
    return;
  }
  text += '\n';
  // One write per line, so lines of two threads never interleave mid-line.
  WriteRaw(stream, text);
}

ScopedLineInterceptor::ScopedLineInterceptor(LineInterceptor through) {
  auto installed = std::make_shared<const LineInterceptor>(std::move(through));
  std::lock_guard lock(interceptor_mu);
  interceptor = std::move(installed);
}

ScopedLineInterceptor::~ScopedLineInterceptor() {
  std::shared_ptr<const LineInterceptor> removed;
  std::lock_guard lock(interceptor_mu);
  removed.swap(interceptor);
}

}  // namespace base
