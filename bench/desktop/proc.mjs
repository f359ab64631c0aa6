// What a process tree costs, read from /proc: its members, and every thread's time on a CPU
// (schedstat, in nanoseconds) and wake-ups (context switches). Used by the desktop runner and
// the toy overlay benchmark.
import { readFileSync, readdirSync } from 'node:fs';

// `pid` and every process below it.
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// One reading of every thread of the tree: key `process:thread/tid` → nanoseconds on a CPU and
// context switches. `nameOf` names a member process (by default its command name).
export function threadSnapshot(pid, nameOf = processName) {
  const threads = new Map();
  for (const member of descendants(pid)) {
    const name = nameOf(member);
    let tasks;
    try {
      tasks = readdirSync(`/proc/${member}/task`);
    } catch {
      continue; // gone meanwhile
    }
    for (const task of tasks) {
      try {
        const base = `/proc/${member}/task/${task}`;
        const nanoseconds = Number(readFileSync(`${base}/schedstat`, 'utf8').split(' ')[0]);
        const status = readFileSync(`${base}/status`, 'utf8');
        const switches = [...status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)].reduce((sum, m) => sum + Number(m[1]), 0);
        const threadName = status.match(/^Name:\s+(.*)$/m)?.[1] ?? '?';
        threads.set(`${name}:${threadName}/${member}.${task}`, { nanoseconds, switches });
      } catch {
        // ended meanwhile
      }
    }
  }
  return threads;
}

// What the tree used between two readings, `seconds` apart: per cent of one core in all and by
// process, CPU milliseconds by process and by thread name, and wake-ups a second by process
// and by thread name.
// A thread that started meanwhile counts from zero; one that ended meanwhile is not counted
// (its last slice of time is lost: the threads that matter here live as long as their process).
export function usageBetween(before, after, seconds) {
  const milliseconds = {};
  const wakeUpsPerSecond = {};
  const threadWakeUpsPerSecond = {};
  const threadMilliseconds = {};
  let total = 0;
  for (const [key, now] of after) {
    const was = before.get(key) ?? { nanoseconds: 0, switches: 0 };
    const thread = key.slice(0, key.lastIndexOf('/'));
    const name = thread.slice(0, thread.indexOf(':'));
    const used = (now.nanoseconds - was.nanoseconds) / 1e6;
    const woke = (now.switches - was.switches) / seconds;
    milliseconds[name] = (milliseconds[name] ?? 0) + used;
    wakeUpsPerSecond[name] = (wakeUpsPerSecond[name] ?? 0) + woke;
    if (woke > 0) threadWakeUpsPerSecond[thread] = (threadWakeUpsPerSecond[thread] ?? 0) + woke;
    if (used > 0) threadMilliseconds[thread] = (threadMilliseconds[thread] ?? 0) + used;
    total += used;
  }
  const percentOf = (ms) => ms / 10 / seconds;
  const processes = Object.fromEntries(Object.entries(milliseconds).map(([name, ms]) => [name, percentOf(ms)]));
  return { seconds, percent: percentOf(total), milliseconds, processes, wakeUpsPerSecond, threadWakeUpsPerSecond, threadMilliseconds };
}
