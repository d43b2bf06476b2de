// Shared set-up of the prescription tests: a fresh native side with an open session and the
// application page, images made by the page's own canvas, toasts, and held command answers.
import { PIN } from './app-support.mjs';
import { answerDialogs, openPage } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

// settings: { keyName: value } stored before the page loads; records: prescriptions stored;
// resourceDir: the host's resource folder (where the translation engine lies).
export async function openApplication(browser, { settings = {}, prescriptions = [], consults = [], patients = [], now, beforeLoad, resourceDir } = {}) {
  const host = await startHost({ resourceDir });
  await host.invoke('create_account', { password: PIN });
  for (const [keyName, value] of Object.entries(settings)) await host.invoke('save_setting', { keyName, value });
  for (const prescription of prescriptions) await host.invoke('save_prescription', { prescription });
  for (const consult of consults) await host.invoke('save_consultation', { consult });
  for (const patient of patients) await host.invoke('save_patient_data', { patient });
  const page = await openPage(browser);
  answerDialogs(page);
  if (now) await page.clock.setFixedTime(now);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(host.url + 'halvexis-app.html');
  await page.waitForFunction(() => document.documentElement.style.visibility === '' && typeof Ordonnances !== 'undefined' && typeof Ordonnances.renderOrdonnances === 'function' &&
    document.querySelector('#ord-list').childElementCount > 0);
  return {
    host,
    page,
    close: async () => {
      await page.close();
      await host.stop();
    },
  };
}

export { clearToasts, toastTexts, waitToast } from './app-support.mjs';

// Holds the page's calls of one command until release() is called; calls() counts them.
export async function holdCommand(page, cmd) {
  let release;
  const gate = new Promise((r) => (release = r));
  const seen = [];
  await page.route('**/_shell/invoke', async (route) => {
    const body = JSON.parse(route.request().postData() || '{}');
    if (body.cmd === cmd) {
      seen.push(body.args);
      await gate;
    }
    await route.fallback();
  });
  return {
    seen,
    release: () => release(),
    async stop() {
      release();
      await page.unrouteAll({ behavior: 'wait' });
    },
  };
}

// An image file made by the page's canvas: kind 'png' | 'jpeg', a gradient, one flat colour or noise.
export async function makeImage(page, { kind = 'png', width, height, noise = false, flat = false }) {
  const b64 = await page.evaluate(
    async ({ kind, width, height, noise, flat }) => {
      const c = document.createElement('canvas');
      c.width = width;
      c.height = height;
      const g = c.getContext('2d');
      if (noise) {
        const data = g.createImageData(width, height);
        let x = 12345;
        for (let i = 0; i < data.data.length; i++) {
          x = (x * 1103515245 + 12345) & 0x7fffffff;
          data.data[i] = i % 4 === 3 ? 255 : (x >> 16) & 255;
        }
        g.putImageData(data, 0, 0);
      } else if (flat) {
        g.fillStyle = '#dbeafe';
        g.fillRect(0, 0, width, height);
      } else {
        const grad = g.createLinearGradient(0, 0, width, height);
        grad.addColorStop(0, '#2563eb');
        grad.addColorStop(1, '#f59e0b');
        g.fillStyle = grad;
        g.fillRect(0, 0, width, height);
      }
      const url = c.toDataURL(kind === 'png' ? 'image/png' : 'image/jpeg', 0.92);
      return url.slice(url.indexOf(',') + 1);
    },
    { kind, width, height, noise, flat },
  );
  return Buffer.from(b64, 'base64');
}

// The width and height that a PNG data URL's header states.
export function pngSize(dataUrl) {
  const bytes = Buffer.from(dataUrl.slice('data:image/png;base64,'.length), 'base64');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), bytes: bytes.length };
}

// A PNG file of `size` bytes whose header claims width × height; nothing after it is an image.
export function fakePng(width, height, size = 64) {
  const b = Buffer.alloc(size);
  Buffer.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13]).copy(b, 0);
  b.write('IHDR', 12, 'ascii');
  b.writeUInt32BE(width, 16);
  b.writeUInt32BE(height, 20);
  b[24] = 8;
  b[25] = 6;
  return b;
}

export function pngDataUrl(buffer) {
  return 'data:image/png;base64,' + buffer.toString('base64');
}
