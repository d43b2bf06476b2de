// Arabic spellings proposed for Latin names (a table of common names, then letter rules), and
// the fixed Arabic labels of the usual specialties. Loaded in the page head: pure functions,
// nothing here touches an element.

const OrdonnanceNames = (() => {
  const MAX_CHARS = 500;

  // Latin spellings (blank-separated) and the one Arabic spelling they share. Names of several
  // words are listed without their blanks: they are looked up the same way.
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

  // Letter rules: the triple and the pairs are tried before single letters, longest first.
  const GROUPS = {
    eau: 'و',
    ou: 'و', oo: 'و', au: 'و',
    ch: 'ش', sh: 'ش',
    kh: 'خ',
    gh: 'غ',
    dj: 'ج',
    ph: 'ف',
    th: 'ث',
    dh: 'ذ',
    ee: 'ي', ai: 'ي', ei: 'ي',
    gn: 'ني',
    qu: 'ك', ck: 'ك',
    ss: 'س',
  };
  const LETTERS = {
    a: 'ا', b: 'ب', p: 'ب', c: 'ك', k: 'ك', q: 'ق', d: 'د', e: '', f: 'ف', v: 'ف', g: 'غ',
    h: 'ه', i: 'ي', y: 'ي', j: 'ج', l: 'ل', m: 'م', n: 'ن', o: 'و', u: 'و', w: 'و', r: 'ر',
    s: 'س', t: 'ت', x: 'كس', z: 'ز',
  };
  const VOWELS = 'aeiou';
  const SOFTENING = 'eiy';

  const LATIN_LETTER = '(?:(?=\\p{L})\\p{Script=Latin})';
  // A group of words that may be a name of the table, and a word the letter rules may write.
  const NAME_TEXT = new RegExp(`^(?:${LATIN_LETTER}|\\p{M}|\\s|['’.\\-])+$`, 'u');
  const NAME_WORD = new RegExp(`^(?:${LATIN_LETTER}|\\p{M}|['’.])+$`, 'u');
  const ARABIC_LETTER = /(?=\p{L})\p{Script=Arabic}/u;
  const WORD_BREAKS = /[\s\-]+/u;

  function folded(text) {
    return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  }

  // The form under which names are looked up: letters a to z only.
  function key(text) {
    return folded(text).replace(/[^a-z]/g, '');
  }

  // Specialties keep their digits as well.
  function specialtyKey(text) {
    return folded(text).replace(/[^a-z0-9]/g, '');
  }

  const NAMES = new Map();
  for (const [spellings, arabic] of NAME_ROWS) {
    for (const spelling of spellings.split(' ')) NAMES.set(key(spelling), arabic);
  }
  const SPECIALTIES = new Map();
  for (const [french, arabic] of SPECIALTY_ROWS) {
    for (const name of french) SPECIALTIES.set(specialtyKey(name), arabic);
  }

  function tableName(words) {
    const text = words.join(' ');
    if (!NAME_TEXT.test(text)) return null;
    return NAMES.get(key(text)) ?? null;
  }

  // One letter of a normalised word, with the soft c and g and the initial e.
  function letter(word, i) {
    const ch = word[i];
    const soft = SOFTENING.includes(word[i + 1] || '-');
    if (ch === 'c' && soft) return 'س';
    if (ch === 'g' && soft) return 'ج';
    if (ch === 'e') return i === 0 ? 'إ' : '';
    return LETTERS[ch] || '';
  }

  // One normalised word, left to right; a doubled consonant is written once.
  function byLetters(word) {
    let out = '';
    let i = 0;
    while (i < word.length) {
      const group = [3, 2].map((n) => word.slice(i, i + n)).find((g) => g.length > 1 && GROUPS[g] !== undefined);
      if (group) {
        out += GROUPS[group];
        i += group.length;
        continue;
      }
      const doubled = i > 0 && word[i] === word[i - 1] && !VOWELS.includes(word[i]);
      if (!doubled) out += letter(word, i);
      i += 1;
    }
    return out;
  }

  // An Arabic spelling for a Latin name; approximate when any word was not in the table.
  function propose(value) {
    if (typeof value !== 'string' || Array.from(value).length > MAX_CHARS) return { text: '', approximate: true };
    const words = value.trim().split(WORD_BREAKS).filter((w) => w !== '');
    const out = [];
    let approximate = false;
    let i = 0;
    while (i < words.length) {
      const word = words[i];
      if (ARABIC_LETTER.test(word)) {
        out.push(word);
        i += 1;
        continue;
      }
      const size = [3, 2, 1].find((n) => i + n <= words.length && tableName(words.slice(i, i + n)) !== null);
      if (size) {
        out.push(tableName(words.slice(i, i + size)));
        i += size;
        continue;
      }
      approximate = true;
      const written = NAME_WORD.test(word) ? byLetters(key(word)) : '';
      out.push(written || word);
      i += 1;
    }
    return { text: out.join(' '), approximate };
  }

  // The fixed Arabic label of a known specialty, else the empty text.
  function specialtyLabel(text) {
    if (typeof text !== 'string') return '';
    return SPECIALTIES.get(specialtyKey(text)) || '';
  }

  return { propose, specialtyLabel };
})();
