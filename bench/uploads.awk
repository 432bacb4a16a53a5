# The upload list a sysop would get from awk instead: the same sessions and
# the same lines as fenlimar, from the callers log cut into 64-byte lines:
#
#   fold -b -w 64 CALLERS-LOG | mawk -f uploads.awk
#
# A session starts at a line holding "from" and closes at the first line from
# there on holding "on at"; its ">> uploaded <<" lines are printed once the
# closing line has given the stamp. A session that never closes prints nothing.
{
  if (!inSession) {
    p = index($0, "from")
    if (p == 0) next
    name = substr($0, 6, p - 7)
    inSession = 1
    n = 0
  }
  u = index($0, ">> uploaded <<")
  if (u > 0) file[++n] = substr($0, 6, u - 7)
  q = index($0, "on at")
  if (q > 0) {
    stamp = substr($0, q + 6, 18)
    for (i = 1; i <= n; i++) printf "%-12.12s  %s  %s\r\n", file[i], stamp, name
    inSession = 0
  }
}
