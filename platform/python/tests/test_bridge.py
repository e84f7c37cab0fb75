"""The asyncio bridge: C++ coroutines awaited from asyncio loops in several threads."""
import asyncio
import gc
import os
import subprocess
import sys
import threading
import weakref

import pytest

import _corvane_bridge_test as t


def wait_for_idle_bodies(timeout=10.0):
    import time

    deadline = time.monotonic() + timeout
    while t.live_bodies() != 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    return t.live_bodies()


def test_await_result_and_error():
    async def main():
        value, _worker = await t.sleep_then_return(1, 2**100)
        assert value == 2**100
        with pytest.raises(ValueError, match="^boom$"):
            await t.sleep_then_fail(1, "boom")

    asyncio.run(main())
    assert wait_for_idle_bodies() == 0


def test_no_running_loop_is_an_error_at_the_call():
    with pytest.raises(RuntimeError, match="no running event loop"):
        t.sleep_then_return(1, 1)


def test_unawaited_future_still_runs():
    async def main():
        fut = t.sleep_then_return(1, 5)
        finished = asyncio.Event()
        fut.add_done_callback(lambda _: finished.set())
        # Waits for the call's end without awaiting the call itself.
        await asyncio.wait_for(finished.wait(), 10)
        assert fut.result()[0] == 5

    asyncio.run(main())


def test_ten_thousand_awaits_from_several_loops_resolve_on_their_own_loop():
    loops = 4
    per_loop = 2500
    workers = set()
    failures = []
    lock = threading.Lock()

    def run(index):
        async def main():
            loop = asyncio.get_running_loop()
            futures = [t.sleep_then_return(i % 5, index * per_loop + i) for i in range(per_loop)]
            resolved_on = []
            for f in futures:
                f.add_done_callback(lambda _f: resolved_on.append(asyncio.get_running_loop()))
            results = await asyncio.gather(*futures)
            assert [r[0] for r in results] == [index * per_loop + i for i in range(per_loop)]
            assert all(f.get_loop() is loop for f in futures)
            assert len(resolved_on) == per_loop and all(l is loop for l in resolved_on)
            with lock:
                workers.update(r[1] for r in results)

        try:
            asyncio.run(main())
        except BaseException as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(loops)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(120)
    assert not failures, failures
    assert len(workers) >= 2, "completions came from one worker thread only"
    assert wait_for_idle_bodies() == 0


def test_the_outcome_is_built_on_the_loops_own_thread():
    async def main():
        results = await asyncio.gather(*(t.completion_thread(i % 3) for i in range(50)))
        assert {built_on for _worker, built_on in results} == {threading.get_ident()}

    asyncio.run(main())


class LoopWithoutReaders(asyncio.SelectorEventLoop):
    """A loop that cannot watch descriptors for others (as some event loops cannot)."""

    def add_reader(self, fd, callback, *args):
        raise NotImplementedError


def test_a_loop_that_cannot_watch_a_descriptor_is_served_all_the_same():
    async def main():
        values = await asyncio.gather(*(t.sleep_then_return(i % 3, i) for i in range(200)))
        assert [v for v, _worker in values] == list(range(200))
        with pytest.raises(ValueError, match="^boom$"):
            await t.sleep_then_fail(1, "boom")
        cancelled = t.sleep_then_return(50, 1)
        cancelled.cancel()
        with pytest.raises(asyncio.CancelledError):
            await cancelled
        _worker, built_on = await t.completion_thread(0)
        assert built_on != threading.get_ident()  # built on the worker, handed over by call_soon_threadsafe

    loop = LoopWithoutReaders()
    try:
        loop.run_until_complete(main())
    finally:
        loop.close()
    assert wait_for_idle_bodies() == 0


def test_cancelling_half_leaves_nothing_behind():
    refs = []

    async def main():
        futures = [t.sleep_then_return(20 if i % 2 else 0, i) for i in range(10_000)]
        for f in futures:
            refs.append(weakref.ref(f))
        for f in futures[1::2]:
            f.cancel()
        done = await asyncio.gather(*futures, return_exceptions=True)
        for i, r in enumerate(done):
            if i % 2:
                assert isinstance(r, asyncio.CancelledError)
            else:
                assert r[0] == i

    asyncio.run(main())
    assert wait_for_idle_bodies() == 0
    gc.collect()
    assert sum(1 for r in refs if r() is not None) == 0


def test_completion_after_the_loop_closed_is_discarded():
    loop = asyncio.new_event_loop()

    async def start():
        return t.sleep_then_return(50, 1)

    fut = loop.run_until_complete(start())
    loop.close()
    assert wait_for_idle_bodies() == 0
    assert not fut.done()


# A call still waiting when the interpreter exits, whose answer then comes from another thread, as a
# client's operation may end on the client's runtime during the exit. The hook below is registered
# before the bridge's own (which comes with its first call), so it runs after the bridge has stopped.
EXIT_WITH_A_CALL_IN_FLIGHT = """
import asyncio, atexit
import _corvane_bridge_test as t
atexit.register(lambda: print("released:", t.release(7), flush=True))
async def main():
    t.wait_for_release()
    await asyncio.sleep(0)
asyncio.run(main())
print("main ended", flush=True)
"""


def test_an_answer_that_comes_after_the_bridge_stopped_at_exit_is_dropped_quietly():
    # In a sanitizer build, this interpreter's exit leak scan is left out: under pytest it crashes on
    # its own (see run_pytest.py). Use of freed memory, which this test is about, is still reported.
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    out = subprocess.run([sys.executable, "-c", EXIT_WITH_A_CALL_IN_FLIGHT], capture_output=True, text=True,
                         timeout=60, env=env)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.splitlines() == ["main ended", "released: True"]
