// Boost.URL is used header-only; its out-of-line parts are compiled here, once.
//
// One of them includes <iostream> without using it, and that include alone
// makes every start of every program build the standard streams and the
// locale tables. The streams' own headers stand in for it.
#include <istream>
#include <ostream>
#ifndef _GLIBCXX_IOSTREAM
#define _GLIBCXX_IOSTREAM 1
#endif
#include <boost/url/src.hpp>
