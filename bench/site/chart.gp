# Chart of the site benchmark's table (run.sh writes the TSV):
#   gnuplot -e "tsv='table.tsv'; png='chart.png'; heading='...'" chart.gp
# Columns: label, page, connections, req/s, % of the first ceiling, % of the
# last ceiling (NaN where there is none), peak RSS in MB.
set terminal pngcairo size 1200,760 font "DejaVu Sans,10" noenhanced
set output png
set datafile separator "\t"
set datafile missing "NaN"
set multiplot layout 2,1 title heading
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set grid ytics
set key outside right top vertical
set xtics rotate by -30 scale 0
set lmargin 10
set rmargin 42
set ylabel "server rate, % of ceiling"
set yrange [0:*]
plot tsv using 5:xtic(1) title "of pgbench, the page's statements (404: of nginx)" lc rgb "#3465a4", \
     "" using 6 title "of pgbench, the statements as sent" lc rgb "#73d216", \
     95 with lines dt 2 lw 2 lc rgb "#cc0000" title "95%: listing target", \
     80 with lines dt 3 lw 2 lc rgb "#f57900" title "80%: article target", \
     70 with lines dt 4 lw 2 lc rgb "#75507b" title "70%: 404 target"
set ylabel "peak RSS of the server, MB"
set logscale y
set yrange [1:*]
plot tsv using 7:xtic(1) title "peak RSS (VmHWM) per row" lc rgb "#555753", \
     40 with lines dt 2 lw 2 lc rgb "#cc0000" title "40 MB target"
unset multiplot
