#pragma once
// Which thread started the window toolkit. GTK may only be used from that
// thread, so code that reads toolkit settings asks first.
namespace vexo_platform::toolkit {

// gtk_init_check on the calling thread, remembered as the toolkit's thread.
// False when no display could be opened.
bool start(int* argc, char*** argv);
// True on the thread that started the toolkit, false on every other thread
// and before it was started.
bool started_here();

}  // namespace vexo_platform::toolkit
