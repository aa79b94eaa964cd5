#pragma once

// Where the program looks at or deletes a file once for each item of a list (every source of a
// nest checked before its RIP or its deletion, every cache file of removed rows), it first calls
// note_store_access with the file's path. The program sets no handler: the call is a load of an
// atomic flag. A test sets one that stands in for a slow store (on a share of a shop's network a
// look or a deletion takes milliseconds), so that such work done on the window thread, or waited
// for there, holds the window for seconds in the test as it does in a shop, whatever the test
// machine's disk and page cache.

#include <functional>
#include <string>

namespace ryn {

using StoreAccessHandler = std::function<void(const std::string& path)>;

// Replaces the handler; an empty one removes it. Calls already running finish with the old one.
void set_store_access_handler_for_testing(StoreAccessHandler handler);
// Any thread.
void note_store_access(const std::string& path);

}  // namespace ryn
