#pragma once
// Long-lived threads for rendering. The citation processor's engine is made
// once per thread and is slow to make, while connection threads live for one
// request: they hand the render to these threads and wait for it.
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace vexo_cite_service::render_workers {

// Runs the job on a render thread (started on first use, never stopped) and
// waits for its result. Jobs run one at a time per thread, in arrival order.
void submit(std::function<void()> job);

template <class Job>
auto run(Job job) -> std::invoke_result_t<Job&> {
  using Result = std::invoke_result_t<Job&>;
  std::packaged_task<Result()> task(std::move(job));
  std::future<Result> result = task.get_future();
  auto shared = std::make_shared<std::packaged_task<Result()>>(std::move(task));
  submit([shared] { (*shared)(); });
  return result.get();
}

}  // namespace vexo_cite_service::render_workers
