import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../testing/hostStandIn';
import { useServiceRead } from './useServiceRead';
import type { ServiceReadOptions } from './useServiceRead';

// Each call of the load answers with the next scripted promise, settled by the test.
function scriptedLoad() {
  const answers: ReturnType<typeof deferred<string>>[] = [];
  const load = vi.fn(() => {
    const answer = deferred<string>();
    answers.push(answer);
    return answer.promise;
  });
  return { load, answers };
}

function mount(load: () => Promise<string>, options?: ServiceReadOptions) {
  return renderHook(({ read }) => useServiceRead(read, options), { initialProps: { read: load } });
}

const settle = (step: () => void) =>
  act(async () => {
    step();
    await Promise.resolve();
  });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useServiceRead', () => {
  it('reads once when mounted and keeps the value through a later failure', async () => {
    const { load, answers } = scriptedLoad();
    const hook = mount(load);
    expect(load).toHaveBeenCalledTimes(1);
    expect(hook.result.current).toMatchObject({ data: null, loadedAt: null, failed: false });

    await settle(() => answers[0]!.resolve('first'));
    expect(hook.result.current).toMatchObject({ data: 'first', failed: false });
    expect(hook.result.current.loadedAt).toBeInstanceOf(Date);

    act(() => hook.result.current.reload());
    await settle(() => answers[1]!.reject(new Error('offline')));
    expect(hook.result.current).toMatchObject({ data: 'first', failed: true });

    act(() => hook.result.current.reload());
    await settle(() => answers[2]!.resolve('third'));
    expect(hook.result.current).toMatchObject({ data: 'third', failed: false });
  });

  it.each([
    ['an answer', (answer: ReturnType<typeof deferred<string>>) => answer.resolve('stale')],
    ['a failure', (answer: ReturnType<typeof deferred<string>>) => answer.reject(new Error('stale'))],
  ])('drops %s to a read that a later one overtook', async (_name, settleEarlier) => {
    const { load, answers } = scriptedLoad();
    const onError = vi.fn(() => false);
    const hook = mount(load, { onError });
    act(() => hook.result.current.reload());
    await settle(() => answers[1]!.resolve('latest'));
    await settle(() => settleEarlier(answers[0]!));
    expect(hook.result.current).toMatchObject({ data: 'latest', failed: false });
    expect(onError).not.toHaveBeenCalled();
  });

  it('reads again on the refresh beat until unmounted', async () => {
    vi.useFakeTimers();
    const { load } = scriptedLoad();
    const hook = mount(load, { refreshMs: 1000 });
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(load).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(load).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(load).toHaveBeenCalledTimes(4);
    hook.unmount();
    await vi.advanceTimersByTimeAsync(5000);
    expect(load).toHaveBeenCalledTimes(4);
  });

  it('reads again when the load changes', async () => {
    const first = scriptedLoad();
    const second = scriptedLoad();
    const hook = mount(first.load);
    hook.rerender({ read: second.load });
    expect(second.load).toHaveBeenCalledTimes(1);
    await settle(() => second.answers[0]!.resolve('new'));
    // The first load's answer comes too late to count.
    await settle(() => first.answers[0]!.resolve('old'));
    expect(hook.result.current.data).toBe('new');
  });

  it('hands failures to onError, even after unmounting, and one it dealt with is no failure', async () => {
    const { load, answers } = scriptedLoad();
    const refused = new Error('refused');
    const seen: unknown[] = [];
    const onError = (error: unknown) => {
      seen.push(error);
      return error === refused;
    };
    const hook = mount(load, { onError });
    await settle(() => answers[0]!.reject(refused));
    expect(hook.result.current.failed).toBe(false);

    act(() => hook.result.current.reload());
    await settle(() => answers[1]!.reject(new Error('offline')));
    expect(hook.result.current.failed).toBe(true);

    act(() => hook.result.current.reload());
    hook.unmount();
    await settle(() => answers[2]!.reject(refused));
    expect(seen).toEqual([refused, new Error('offline'), refused]);
  });
});
