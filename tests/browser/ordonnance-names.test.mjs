// Arabic spellings proposed for Latin names and the fixed labels of the specialties, in the real
// application page: every row of the name and specialty tables, whole names, and the letter
// rules for names the table does not know.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch } from './lib/browser.mjs';
import { openApplication } from './ordonnance-support.mjs';

// Latin spellings and the Arabic spelling they must give, exactly.
const NAME_ROWS = [
  ['mohamed mohammed muhammad mohamad', 'محمد'],
  ['ahmed ahmad', 'أحمد'],
  ['mahmoud mahmood', 'محمود'],
  ['mustapha mostapha moustapha mustafa', 'مصطفى'],
  ['ali aly', 'علي'],
  ['omar oumar umar', 'عمر'],
  ['othmane othman osman', 'عثمان'],
  ['youssef youcef yusuf youssef', 'يوسف'],
  ['ibrahim brahim', 'إبراهيم'],
  ['ismail ismael', 'إسماعيل'],
  ['ilyes ilyas ilyass elyas', 'إلياس'],
  ['younes younesse yunus', 'يونس'],
  ['zakaria zakariya', 'زكريا'],
  ['ayoub ayyoub', 'أيوب'],
  ['yahya yehya', 'يحيى'],
  ['issa aissa', 'عيسى'],
  ['moussa mousa', 'موسى'],
  ['yacine yassine', 'ياسين'],
  ['hassan hassane', 'حسن'],
  ['hocine houssine hussein houssein', 'حسين'],
  ['hamza', 'حمزة'],
  ['khaled khalid', 'خالد'],
  ['walid oualid', 'وليد'],
  ['amine amin', 'أمين'],
  ['aimen aymen ayman', 'أيمن'],
  ['anis aniss', 'أنيس'],
  ['farid fareed', 'فريد'],
  ['fouad fuad', 'فؤاد'],
  ['fethi fathi', 'فتحي'],
  ['fares faris', 'فارس'],
  ['faycal faisal faysal', 'فيصل'],
  ['rachid rashid', 'رشيد'],
  ['mourad murad', 'مراد'],
  ['karim kareem', 'كريم'],
  ['hakim hakeem', 'حكيم'],
  ['nadir nader', 'نادر'],
  ['nabil nabeel', 'نبيل'],
  ['nadjib najib', 'نجيب'],
  ['najmi nedjmi', 'نجمي'],
  ['samir sameer', 'سمير'],
  ['sami samy', 'سامي'],
  ['salim selim', 'سليم'],
  ['salah', 'صلاح'],
  ['saleh salih', 'صالح'],
  ['bensalah bensaleh', 'بن صالح'],
  ['saad', 'سعد'],
  ['said saeid', 'سعيد'],
  ['sofiane soufiane soufian', 'سفيان'],
  ['tarek tarik tariq', 'طارق'],
  ['lotfi lutfi', 'لطفي'],
  ['lakhdar', 'لخضر'],
  ['bachir bashir', 'بشير'],
  ['boubakeur boubakr aboubakr', 'أبو بكر'],
  ['abdel abd', 'عبد'],
  ['abdallah abdellah abdullah', 'عبد الله'],
  ['abdelkader abdelqader abdulkader', 'عبد القادر'],
  ['abdelkrim abdelkarim', 'عبد الكريم'],
  ['abdelaziz abdulaziz', 'عبد العزيز'],
  ['abderrahmane abderrahman abdelrahmane abdelrahman', 'عبد الرحمن'],
  ['abderrahim abdelrahim abderahim', 'عبد الرحيم'],
  ['abdelhak abdelhaq', 'عبد الحق'],
  ['abdelhamid abdelhamide', 'عبد الحميد'],
  ['abdelmadjid abdelmajid', 'عبد المجيد'],
  ['abdelghani', 'عبد الغني'],
  ['abdelmalek', 'عبد المالك'],
  ['abdelatif abdellatif', 'عبد اللطيف'],
  ['abdeslam abdessalem abdessalam', 'عبد السلام'],
  ['abdennour abdelnour', 'عبد النور'],
  ['noureddine nouredine nourredine', 'نور الدين'],
  ['salaheddine salahdine', 'صلاح الدين'],
  ['badr', 'بدر'],
  ['badreddine badruddin', 'بدر الدين'],
  ['chamseddine chemseddine', 'شمس الدين'],
  ['djamal jamal', 'جمال'],
  ['kamel kamal', 'كمال'],
  ['amel amal', 'أمل'],
  ['amina', 'أمينة'],
  ['aicha aisha', 'عائشة'],
  ['fatima fatma', 'فاطمة'],
  ['khadidja khadija', 'خديجة'],
  ['meryem mariam maryam meriem', 'مريم'],
  ['assia asia', 'آسيا'],
  ['asma asmaa', 'أسماء'],
  ['sarah sara', 'سارة'],
  ['imene imane iman', 'إيمان'],
  ['ines iness inas', 'إيناس'],
  ['nour noor', 'نور'],
  ['noura nora', 'نورة'],
  ['nadia nadya', 'نادية'],
  ['nassima nasima', 'نسيمة'],
  ['samira', 'سميرة'],
  ['souad suad', 'سعاد'],
  ['soumia soumaya sumaya', 'سمية'],
  ['djamila jamila', 'جميلة'],
  ['leila layla', 'ليلى'],
  ['lila', 'ليلى'],
  ['lina leena', 'لينا'],
  ['loubna lubna', 'لبنى'],
  ['dalila dalilah', 'دليلة'],
  ['malika', 'مليكة'],
  ['salima', 'سليمة'],
  ['selma salma', 'سلمى'],
  ['sabrina sabrine', 'صبرينة'],
  ['safia safiya', 'صفية'],
  ['hanane hanan', 'حنان'],
  ['houda huda', 'هدى'],
  ['hayet hayat', 'حياة'],
  ['wafa wafaa', 'وفاء'],
  ['wissam wissem', 'وسام'],
  ['wissal wisal', 'وصال'],
  ['zahra', 'زهراء'],
  ['zohra', 'زهرة'],
  ['fatimazahra fatimazohra fatmazohra', 'فاطمة الزهراء'],
  ['zineb zainab zeynab', 'زينب'],
  ['yasmine yasmin', 'ياسمين'],
  ['ben ibn', 'بن'],
  ['bent bint', 'بنت'],
  ['el al', 'ال'],
  ['ould', 'ولد'],
  ['saadi', 'سعدي'],
  ['mansouri', 'منصوري'],
  ['belaid', 'بلعيد'],
  ['haddad', 'حداد'],
  ['hamdi', 'حمدي'],
  ['rahmani', 'رحماني'],
  ['sahraoui', 'صحراوي'],
];

// French names of a specialty and its Arabic label.
const SPECIALTY_ROWS = [
  [['Médecin généraliste', 'Médecine générale'], 'الطب العام'],
  [['Urgentiste', 'Médecine d’urgence'], 'طب الطوارئ'],
  [['Anesthésiste-réanimateur'], 'التخدير والإنعاش'],
  [['Cardiologue', 'Cardiologie'], 'طب القلب'],
  [['Chirurgien cardiaque'], 'جراحة القلب'],
  [['Chirurgien général'], 'الجراحة العامة'],
  [['Chirurgien orthopédiste', 'Orthopédiste'], 'جراحة العظام'],
  [['Chirurgien pédiatrique'], 'جراحة الأطفال'],
  [['Chirurgien plasticien'], 'جراحة التجميل'],
  [['Chirurgien thoracique'], 'جراحة الصدر'],
  [['Chirurgien vasculaire'], 'جراحة الأوعية الدموية'],
  [['Dermatologue', 'Dermatologie'], 'الأمراض الجلدية'],
  [['Endocrinologue'], 'أمراض الغدد الصماء'],
  [['Gastro-entérologue'], 'أمراض الجهاز الهضمي'],
  [['Gériatre'], 'طب الشيخوخة'],
  [['Gynécologue-obstétricien'], 'أمراض النساء والتوليد'],
  [['Hématologue'], 'أمراض الدم'],
  [['Infectiologue'], 'الأمراض المعدية'],
  [['Interniste', 'Médecine interne'], 'الطب الباطني'],
  [['Médecin du sport'], 'الطب الرياضي'],
  [['Médecin légiste'], 'الطب الشرعي'],
  [['Médecin nucléaire'], 'الطب النووي'],
  [['Médecin physique et réadaptation'], 'الطب الطبيعي وإعادة التأهيل'],
  [['Néphrologue'], 'أمراض الكلى'],
  [['Neurochirurgien'], 'جراحة الأعصاب'],
  [['Neurologue'], 'طب الأعصاب'],
  [['Oncologiste'], 'طب الأورام'],
  [['Ophtalmologue'], 'طب العيون'],
  [['ORL (Oto-rhino-laryngologue)', 'ORL', 'Oto-rhino-laryngologue', 'Oto-rhino-laryngologie', 'Otorhinolaryngologiste'], 'طب وجراحة الأنف والأذن والحنجرة'],
  [['Pédiatre'], 'طب الأطفال'],
  [['Pneumologue'], 'الأمراض الصدرية'],
  [['Psychiatre'], 'الطب النفسي'],
  [['Psychologue clinicien'], 'علم النفس السريري'],
  [['Radiologue'], 'الأشعة التشخيصية'],
  [['Rhumatologue'], 'أمراض الروماتيزم'],
  [['Stomatologue'], 'طب الفم'],
  [['Urologue'], 'جراحة المسالك البولية'],
  [['Allergologue'], 'طب الحساسية'],
  [['Immunologue'], 'علم المناعة'],
  [['Proctologue'], 'أمراض الشرج والمستقيم'],
  [['Sexologue'], 'علم الجنس'],
  [['Chirurgien maxillo-facial'], 'جراحة الوجه والفكين'],
  [['Médecin de famille'], 'طب الأسرة'],
  [['Médecin du travail'], 'طب الشغل'],
  [['Médecin scolaire'], 'الطب المدرسي'],
  [['Géronto-psychiatre'], 'الطب النفسي لكبار السن'],
];

let browser;
let env;
before(async () => {
  browser = await launch();
  env = await openApplication(browser);
});
after(async () => {
  await env?.close();
  await browser?.close();
});

const propose = (texts) => env.page.evaluate((texts) => texts.map((t) => OrdonnanceNames.propose(t)), texts);
const labels = (texts) => env.page.evaluate((texts) => texts.map((t) => OrdonnanceNames.specialtyLabel(t)), texts);

// Compares whole lists so that one run names every row that fails.
function assertRows(texts, got, expected) {
  const wrong = texts.map((t, i) => [t, got[i], expected[i]]).filter(([, g, e]) => JSON.stringify(g) !== JSON.stringify(e));
  assert.deepEqual(wrong, []);
}

describe('the tables', () => {
  test('every Latin spelling of the name table gives its row, exactly, in any case', async () => {
    assert.equal(NAME_ROWS.length, 126);
    const cases = NAME_ROWS.flatMap(([keys, arabic]) =>
      keys.split(' ').flatMap((k) => [[k, arabic], [k.toUpperCase(), arabic], [k[0].toUpperCase() + k.slice(1), arabic]]));
    const texts = cases.map(([t]) => t);
    assertRows(texts, await propose(texts), cases.map(([, arabic]) => ({ text: arabic, approximate: false })));
  });

  test('every French name of the specialty table finds its label, however it is typed', async () => {
    assert.equal(SPECIALTY_ROWS.length, 46);
    const cases = SPECIALTY_ROWS.flatMap(([names, arabic]) =>
      names.flatMap((n) => [[n, arabic], [n.toUpperCase(), arabic], [' ' + n.normalize('NFD').replace(/\p{M}/gu, '') + ' ', arabic]]));
    const texts = cases.map(([t]) => t);
    assertRows(texts, await labels(texts), cases.map(([, arabic]) => arabic));
  });

  test('an unknown specialty has no label; digits are part of the name', async () => {
    const cases = [
      ['MEDECINE GENERALE', 'الطب العام'],
      ['médecine-générale', 'الطب العام'],
      ['Médecine d\'urgence', 'طب الطوارئ'],
      ['Pédiatrie', ''],
      ['Médecin 2 du sport', ''],
      ['Cardiologue 1', ''],
      ['', ''],
      [null, ''],
      [42, ''],
    ];
    const texts = cases.map(([t]) => t);
    assertRows(texts, await labels(texts), cases.map(([, l]) => l));
  });
});

describe('whole names', () => {
  const ALL_LATIN_500 = 'b'.repeat(500);
  // [typed, proposal, approximate]
  const CASES = [
    // Names of the table, one word or several, the longest group first.
    ['Mohamed Amine', 'محمد أمين', false],
    ['Abd-el-Kader', 'عبد القادر', false],
    ['Abd el Kader', 'عبد القادر', false],
    ['Abd’el Kader', 'عبد القادر', false],
    ['Ben Salah', 'بن صالح', false],
    ['Salah', 'صلاح', false],
    ['Ould Ahmed', 'ولد أحمد', false],
    ['Fatima-Zohra', 'فاطمة الزهراء', false],
    ['Fatima Zohra', 'فاطمة الزهراء', false],
    ['Zohra', 'زهرة', false],
    ['Fatima Zahra Ali', 'فاطمة الزهراء علي', false],
    ['Abd el Kader Ben Salah', 'عبد القادر بن صالح', false],
    ['  Aïcha   FAYÇAL ', 'عائشة فيصل', false],
    // Arabic words are kept as they are.
    ['محمد أمين', 'محمد أمين', false],
    ['Mohamed عبد', 'محمد عبد', false],
    // Words the table does not know: written by the letter rules, or kept as typed.
    ['Zerrouki', 'زروكي', true],
    ['Cherif', 'شريف', true],
    ['Djellouli', 'جلولي', true],
    ['Philippe', 'فيليب', true],
    ['Gharbi', 'غاربي', true],
    ['Messaoud', 'مساود', true],
    ['Benali', 'بنالي', true],
    ['El Hadj', 'ال هاج', true],
    ['Zerrouki علي', 'زروكي علي', true],
    ['Mohamed2', 'Mohamed2', true],
    ['Karim Mohamed2', 'كريم Mohamed2', true],
    ['Ali ✓', 'علي ✓', true],
    ['.', '.', true],
    // Soft c and g, the initial e, x, the triple, the pairs, doubled consonants and vowels.
    ['Céline', 'سلين', true],
    ['Carla', 'كارلا', true],
    ['Gilbert', 'جيلبرت', true],
    ['Gustave', 'غوستاف', true],
    ['Elodie', 'إلودي', true],
    ['Xavier', 'كسافير', true],
    ['Rousseau', 'روسو', true],
    ['Keenan', 'كينان', true],
    ['Agnès', 'انيس', true],
    ['Quentin', 'كنتين', true],
    ['Thibault', 'ثيبولت', true],
    ['Dhia', 'ذيا', true],
    ['Khelifa', 'خليفا', true],
    ['Allal', 'الال', true],
    ['Naama', 'نااما', true],
    ['Rocco', 'روكو', true],
    // Limits: characters are counted, not code units.
    ['', '', false],
    ['  - ', '', false],
    [ALL_LATIN_500, 'ب', true],
    [ALL_LATIN_500 + 'b', '', true],
    ['😀'.repeat(500), '😀'.repeat(500), true],
    ['😀'.repeat(501), '', true],
    [null, '', true],
    [undefined, '', true],
    [12, '', true],
  ];

  test('each name gives its proposal and says when it is only approximate', async () => {
    const texts = CASES.map(([t]) => t);
    const got = await propose(texts);
    assertRows(texts.map((t) => (typeof t === 'string' && t.length > 40 ? t.slice(0, 12) + '…' : t)), got,
      CASES.map(([, text, approximate]) => ({ text, approximate })));
  });
});
