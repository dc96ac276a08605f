// The Debian cpp-httplib library that the test servers run on is not built with ThreadSanitizer,
// so its internal hand-offs between pool threads are invisible to it and reported as races.
// Only that library is excused; races in our code are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}
