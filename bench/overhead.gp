# The overhead over the yardstick per keyword (the median of the paired
# differences), a panel for native runs and one for Wine, each with its own
# scale. Given by bench/run.sh: native, wine (empty: no Wine panel), before
# ("yes": the program before was measured in the same rounds, and its bars
# are drawn beside), name, output.
set terminal pngcairo size 1400,560 font "DejaVu Sans,11" noenhanced
set output output

set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.95 relative
set xtics rotate by 30 right scale 0 nomirror
set ytics nomirror
set grid ytics
set key top left
set ylabel "overhead, ms (median of run − yardstick, paired)"
set yrange [0:*]
set offsets 0, 0, graph 0.12, 0

series = (before eq "") ? 1 : 2
width = 1.0 / (series + 1)
# x of a bar's centre: series j (0 or 1) in cluster x.
at(x, j) = x + (j - (series - 1) / 2.0) * width

colour_now = "#2f6fbf"
colour_ref = "#b8b8b8"

if (wine ne "") { set multiplot layout 1, 2 title "tessaroute: what the program adds to each keyword's delays" font ",13" }
if (wine eq "") { set title "tessaroute: what the program adds to each keyword's delays" }

do for [p = 1:(wine eq "" ? 1 : 2)] {
  file = (p == 1) ? native : wine
  fmt = (p == 1) ? "%.2f" : "%.1f"
  if (wine ne "") { set title (p == 1 ? "native (x86-64 release)" : "Wine (32-bit program)") }
  if (series == 1) {
    plot file using 12:xtic(1) title name lc rgb colour_now, \
         file using (at($0, 0)):12:(sprintf(fmt, $12)) with labels offset 0, 0.8 notitle
  } else {
    plot file using 14:xtic(1) title "before" lc rgb colour_ref, \
         file using 12 title name lc rgb colour_now, \
         file using (at($0, 0)):14:(sprintf(fmt, $14)) with labels offset 0, 0.8 font ",9" notitle, \
         file using (at($0, 1)):12:(sprintf(fmt, $12)) with labels offset 0, 0.8 font ",9" notitle
  }
}
if (wine ne "") { unset multiplot }
