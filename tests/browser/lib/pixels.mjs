// Two screenshots compared in a page: the largest difference of one colour channel, how many
// pixels differ at all, and whether they are of one size. `evaluate` is the page's own
// (Playwright's page.evaluate, or an engine's of bench/engines.mjs); the screenshots are PNG
// bytes in base64.
export function screenshotDifference(evaluate, a, b) {
  return evaluate(async ([pa, pb]) => {
    const pixels = async (b64) => {
      const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, img.width, img.height).data;
    };
    const [x, y] = await Promise.all([pixels(pa), pixels(pb)]);
    let peak = 0;
    let differing = 0;
    for (let i = 0; i < x.length; i += 4) {
      const d = Math.max(Math.abs(x[i] - y[i]), Math.abs(x[i + 1] - y[i + 1]), Math.abs(x[i + 2] - y[i + 2]));
      if (d > 0) differing++;
      if (d > peak) peak = d;
    }
    return { peak, differing, same: x.length === y.length };
  }, [a, b]);
}
