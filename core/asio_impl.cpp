// Asio and Beast are header-only by default; compiling them once here keeps every other
// translation unit light.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
