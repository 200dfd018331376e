import FirstSessionScreen from '../practice/FirstSessionScreen.jsx';
import MoodCheck from '../practice/MoodCheck.jsx';
import Onboarding from '../onboarding/Onboarding.jsx';
import Pss4CheckIn from '../checkin/Pss4CheckIn.jsx';
import SoulScreen from '../soul/SoulScreen.jsx';

// The screens that PanelRoot switches to besides the practice screen. A view
// whose screen is not listed here shows nothing until its screen is added;
// without `Onboarding` the onboarding step is passed over.
//
//   Onboarding({ onDone })
//   SoulScreen({ onBack, onOpenPss4, companion })
//   FirstSessionScreen({ onContinue })
//   MoodCheck({ onDone, sessionId, onSeeSoul })
//   Pss4CheckIn({ onDone })
export const SCREENS = {
  Onboarding,
  SoulScreen,
  FirstSessionScreen,
  MoodCheck,
  Pss4CheckIn,
};
