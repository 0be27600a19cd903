#!/usr/bin/env python3
# turn-report.py THREAD_DATA START_S END_S: what the GUI thread did in a turn
# (the monotonic times a benchmark prints for it): how long it was on a
# core by the switch records, how many cpu-clock samples came (one per 0.5 ms
# of its CPU), stretches on a core without a sample, and where the samples
# fell (the first frame of ours in each stack).
import subprocess, sys, re, collections
f, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
out = subprocess.run(['perf','script','-i',f,'--show-switch-events','-F','time,event,trace,ip,sym'],
                     capture_output=True, text=True).stdout
recs = []  # (t, kind, text, stack)
cur = None
for line in out.splitlines():
    m = re.match(r'\s*(\d+\.\d+):\s+(.*)', line)
    if m:
        t = float(m.group(1)); rest = m.group(2)
        if t > end + 0.002: break
        cur = [t, rest, []]; recs.append(cur)
    elif cur is not None and line.strip():
        cur[2].append(line.strip())
turn = [r for r in recs if r[0] >= start]
t0 = start
on = 0.0; gaps = []; samples = 0
tin = last_sample = start  # on a core when the turn began: its tick ran
ours = collections.Counter(); kinds = collections.Counter()
for t, rest, st in turn:
    if 'SWITCH IN' in rest:
        tin = t; last_sample = t
    elif 'SWITCH OUT' in rest:
        if tin is not None:
            on += t - tin
            if last_sample is not None and t - last_sample > 0.005:
                gaps.append((last_sample, t, 'to switch-out'))
        tin = None
    elif 'cpu-clock' in rest:
        samples += 1
        if last_sample is not None and t - last_sample > 0.005:
            gaps.append((last_sample, t, st[0] if st else ''))
        last_sample = t
        frame = next((s for s in st if re.search(r'[A-Z][A-Za-z]+(VM|View|Model|List|Sheet)|ui::|platform::|Deletion|Thumbnail', s)), st[0] if st else '?')
        ours[re.sub(r'^\S+\s+', '', frame)[:90]] += 1
        kinds['kernel' if st and st[0].startswith('ffffffff') else 'user'] += 1
print(f'turn from {t0:.6f} to {end:.6f}: wall {1000*(end-t0):.1f} ms, on a core {1000*on:.1f} ms, {samples} samples ({dict(kinds)}), 1 sample = 0.5 ms')
for a, b, what in gaps:
    print(f'  no sample for {1000*(b-a):.1f} ms on a core, {a:.6f} -> {b:.6f}, next: {what}')
for k, n in ours.most_common(8):
    print(f'  {n:4d} {k}')
