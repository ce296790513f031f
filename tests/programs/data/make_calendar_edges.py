# Makes the series of calendar_edges.qtx: a yearly series ending in 9997, and a half-yearly
# series whose second halves stand 10 above its first halves.
out = ['date,value'] + [f'{y}-01-01,{100 + y % 7}' for y in range(9960, 9998)]
open('late_years.csv', 'w').write('\n'.join(out) + '\n')
out = ['date,value']
for y in range(2010, 2024):
    for m, lift in ((1, 0), (7, 10)):
        out.append(f'{y}-{m:02d}-01,{100 + lift + (y % 3)}')
open('semiyears.csv', 'w').write('\n'.join(out) + '\n')
