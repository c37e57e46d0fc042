// Asio and Beast are used with separate compilation: their implementation lives in this one file.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
